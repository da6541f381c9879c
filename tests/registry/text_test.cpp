// Text at the registry's boundary: modified UTF-8 (the bridge) and
// standard UTF-8 (C callers) are the same characters, stored as standard
// UTF-8 where other tools read them, and handed back in modified UTF-8.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "helpers.h"

using namespace vt;

namespace {

std::string db_path(const std::string &root) { return root + "/var/lib/vesk/registry.db"; }

// The bytes SQLite holds for one column of the first row a query gives.
std::string stored_bytes(const std::string &root, const char *sql) {
  sqlite3 *db = nullptr;
  std::string out = "<no row>";
  if (sqlite3_open_v2(db_path(root).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      out.assign(static_cast<const char *>(sqlite3_column_blob(s, 0)), size_t(sqlite3_column_bytes(s, 0)));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out;
}

struct Chars {
  const char *what;
  std::string standard;  // as stored, and as a C caller may write it
  std::string modified;  // as the bridge writes it, and as it is read back
};

const Chars kChars[] = {
    {"supplementary character", "smile \xF0\x9F\x98\x80 end", "smile \xED\xA0\xBD\xED\xB8\x80 end"},
    {"highest character", "\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"},
    {"two-byte and three-byte", "na\xC3\xAFve \xE2\x9C\x93", "na\xC3\xAFve \xE2\x9C\x93"},
    {"U+0000 inside", std::string("a\0b", 3), "a\xC0\x80" "b"},
    {"lone surrogate, as a Java string may hold", "x\xED\xA0\xBDy", "x\xED\xA0\xBDy"},
};

// A component whose every text field is t.
Rec component_of(const std::string &t) {
  Rec c = component(t.c_str(), t.c_str(), t.c_str());
  c->location = S(t.c_str());
  c->vendor = S(t.c_str());
  EXPECT_EQ(vesk_add_display_name(c.get(), t.c_str(), S(t.c_str())), VESK_OK);
  c->backward_compatible = list({S(t.c_str())});
  c->app_data->add_element(c->app_data, data(t.c_str(), t.c_str()));
  return c;
}

void expect_reads_as(const Vesk_component *c, const std::string &m) {
  EXPECT_EQ(str(c->id), m);
  EXPECT_EQ(str(c->version), m);
  EXPECT_EQ(str(c->unique_name), m);
  EXPECT_EQ(str(c->location), m);
  EXPECT_EQ(str(c->vendor), m);
  EXPECT_EQ(str(vesk_get_display_name(const_cast<Vesk_component *>(c), m.c_str())), m);
  EXPECT_THAT(strings(c->backward_compatible), ::testing::ElementsAre(m));
  auto pairs = items(c->app_data);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(str(static_cast<Vesk_data *>(pairs[0])->key), m);
  EXPECT_EQ(str(static_cast<Vesk_data *>(pairs[0])->value), m);
}

using Text = Registry;

TEST_F(Text, BothEncodingsAreTheSameCharactersStoredAsStandardUtf8) {
  for (const Chars &k : kChars) {
    SCOPED_TRACE(k.what);
    // A C caller cannot pass U+0000 in standard UTF-8: that is a C string's end.
    bool c_can_write = k.standard.find('\0') == std::string::npos;
    const std::string &first = c_can_write ? k.standard : k.modified;
    Rec c = component_of(first);
    ASSERT_EQ(vesk_register(c.get()), VESK_OK);
    ASSERT_EQ(c->instance, 1);

    // Registering the other encoding with the same instance replaces the
    // same component: one identity, not two.
    Rec again = component_of(k.modified);
    again->instance = 1;
    ASSERT_EQ(vesk_register(again.get()), VESK_OK);
    Vesk_component **all = vesk_get_all();
    ASSERT_THAT(names(all), ::testing::SizeIs(1));
    expect_reads_as(all[0], k.modified);

    for (const std::string *form : {&k.modified, &k.standard}) {
      if (form->find('\0') != std::string::npos) continue;
      Vesk_query q{};
      q.id = q.unique_name = q.version = q.location = const_cast<char *>(form->c_str());
      Rec found(vesk_get(&q));
      ASSERT_NE(found, nullptr);
      expect_reads_as(found.get(), k.modified);
      EXPECT_EQ(str(vesk_get_data(found.get(), S(form->c_str()))), k.modified);
      // The record read back holds modified UTF-8, the caller's its own form.
      EXPECT_EQ(vesk_components_equal(c.get(), found.get()), 1);
      EXPECT_EQ(str(vesk_get_display_name(found.get(), form->c_str())), k.modified);
    }
    // One language, whichever encoding names it: its name is replaced, not
    // joined by a second one.
    ASSERT_EQ(vesk_add_display_name(c.get(), k.modified.c_str(), S("replaced")), VESK_OK);
    EXPECT_EQ(str(vesk_get_display_name(c.get(), first.c_str())), "replaced");

    EXPECT_EQ(stored_bytes(root_, "SELECT CAST(id AS BLOB) FROM component"), k.standard);
    EXPECT_EQ(stored_bytes(root_, "SELECT CAST(name AS BLOB) FROM display_name"), k.standard);
    EXPECT_EQ(stored_bytes(root_, "SELECT CAST(value AS BLOB) FROM app_data"), k.standard);
    EXPECT_EQ(stored_bytes(root_, "SELECT CAST(version AS BLOB) FROM compatible_version"), k.standard);
    ASSERT_EQ(vesk_unregister(c.get()), VESK_OK);
  }
}

// Bytes that are valid in neither encoding are refused wherever text goes
// in, and nothing of the operation is stored.
TEST_F(Text, BytesValidInNeitherEncodingAreRefused) {
  const char *bad[] = {
      "\xFF",             "a\x80z",           "\xC0\x81",        "\xC1\xBF",
      "\xE0\x80\x80",     "\xE2\x82",         "\xED\xA0",        "\xF0\x80\x80\x80",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "end \xF0\x9F\x98",
  };
  Rec good = registered("good");
  ASSERT_EQ(vesk_set_data(good.get(), S("k"), S("v")), VESK_OK);
  for (const char *b : bad) {
    SCOPED_TRACE(testing::PrintToString(std::string(b)));
    std::vector<std::function<void(Vesk_component *)>> spoil = {
        [&](Vesk_component *c) { free(c->id), c->id = S(b); },
        [&](Vesk_component *c) { c->vendor = S(b); },
        [&](Vesk_component *c) { c->backward_compatible = list({S("1"), S(b)}); },
        [&](Vesk_component *c) { c->app_data->add_element(c->app_data, data("k", b)); },
        [&](Vesk_component *c) { c->app_data->add_element(c->app_data, data(b, "v")); },
        [&](Vesk_component *c) { c->children->add_element(c->children, instance(b, 1)); },
        [&](Vesk_component *c) { c->parent = instance(b, 1); },
    };
    for (auto &how : spoil) {
      Rec c = component("app");
      how(c.get());
      EXPECT_EQ(vesk_register(c.get()), VESK_ERR_INVALID);
      EXPECT_EQ(c->instance, 0);
    }
    Rec named = component("app");
    EXPECT_EQ(vesk_add_display_name(named.get(), "en", S(b)), VESK_ERR_INVALID);
    EXPECT_EQ(vesk_add_display_name(named.get(), b, S("name")), VESK_ERR_INVALID);

    EXPECT_EQ(vesk_set_data(good.get(), S(b), S("v")), VESK_ERR_INVALID);
    EXPECT_EQ(vesk_set_data(good.get(), S("k"), S(b)), VESK_ERR_INVALID);
    EXPECT_EQ(vesk_add_compatible_version(good.get(), S(b)), VESK_ERR_INVALID);
    EXPECT_EQ(vesk_remove_compatible_version(good.get(), S(b)), VESK_ERR_INVALID);
    Rec stranger = component(b);
    stranger->instance = 1;
    EXPECT_EQ(vesk_add_child_component(good.get(), stranger.get()), VESK_ERR_INVALID);
    EXPECT_EQ(vesk_unregister(stranger.get()), VESK_ERR_INVALID);
    EXPECT_EQ(vesk_get_child_components(stranger.get()), nullptr);
    Vesk_query q{};
    q.id = const_cast<char *>(b);
    EXPECT_EQ(vesk_get(&q), nullptr);
    EXPECT_EQ(vesk_get_data(good.get(), S(b)), nullptr);
  }
  EXPECT_THAT(names(vesk_get_all()), ::testing::ElementsAre("good#1"));
  EXPECT_EQ(str(vesk_get_data(good.get(), S("k"))), "v");
  EXPECT_EQ(stored_bytes(root_, "SELECT count(*) FROM app_data"), "1");
}

// What sqlite3 shows is what Java shows, and a row another tool writes in
// standard UTF-8 reads back as its characters.
TEST_F(Text, TheSqliteShellSeesTheSameCharacters) {
  if (std::string(SQLITE3_SHELL).empty()) GTEST_SKIP() << "no sqlite3 shell found at configure time";
  Rec c = component_of(kChars[0].modified);
  ASSERT_EQ(vesk_register(c.get()), VESK_OK);
  auto shell = [&](const std::string &sql) {
    std::string cmd = std::string(SQLITE3_SHELL) + " '" + db_path(root_) + "' \"" + sql + "\"";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
  };
  EXPECT_EQ(shell("SELECT id, length(id) FROM component"), kChars[0].standard + "|11\n");
  shell("INSERT INTO component (id, instance, component_type) VALUES ('tool \xF0\x9D\x84\x9E', 7, 3)");
  Vesk_query q{};
  q.instance = 7;
  Rec found(vesk_get(&q));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(str(found->id), "tool \xED\xA0\xB4\xED\xB4\x9E");
}

// The root is a file name: the characters the caller named, in standard
// UTF-8, and never a different directory.
TEST_F(Text, TheRootIsTheFileNameOfItsCharacters) {
  std::string modified = root_ + "/r \xED\xA0\xBD\xED\xB8\x80";
  std::string standard = root_ + "/r \xF0\x9F\x98\x80";
  for (const std::string &given : {modified, standard}) {
    ASSERT_EQ(vesk_set_alternate_root(S(given.c_str())), VESK_OK);
    registered("app");
  }
  EXPECT_TRUE(std::filesystem::exists(db_path(standard)));
  EXPECT_FALSE(std::filesystem::exists(modified));
  EXPECT_THAT(names(vesk_get_all()), ::testing::ElementsAre("app#1", "app#2"));

  // U+0000 cannot be in a path: every operation refuses while that root is selected.
  std::string nul = root_ + "/n\xC0\x80x";
  ASSERT_EQ(vesk_set_alternate_root(S(nul.c_str())), VESK_OK);
  Rec c = component("app");
  EXPECT_EQ(vesk_register(c.get()), VESK_ERR_INVALID);
  c->instance = 1;
  EXPECT_EQ(vesk_unregister(c.get()), VESK_ERR_INVALID);
  EXPECT_EQ(vesk_set_data(c.get(), S("k"), S("v")), VESK_ERR_INVALID);
  EXPECT_EQ(vesk_get_all(), nullptr);
  Vesk_query q{};
  EXPECT_EQ(vesk_get(&q), nullptr);
  EXPECT_EQ(vesk_get_parent(c.get()), nullptr);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), {}), 1) << "only the first root exists";
  ASSERT_EQ(vesk_set_alternate_root(S(standard.c_str())), VESK_OK);
  EXPECT_THAT(names(vesk_get_all()), ::testing::SizeIs(2));
}

// Runs statements on the registry's file as another program would.
void exec_on(const std::string &root, const std::string &sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path(root).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char *err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// Makes root a file of the first schema version: a fresh file's tables
// (with one component, "other#1"), the rows the statements add, and
// version 1; then selects it afresh.
void first_version_file(const std::string &root, const std::string &rows) {
  ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
  registered("other");
  exec_on(root, rows + "PRAGMA user_version = 1;");
  ASSERT_EQ(vesk_set_alternate_root(S((root + "/elsewhere").c_str())), VESK_OK);  // reopen
  ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
}

// A file of the first schema version holds text as callers gave it: the
// bridge's modified UTF-8. It reads as its characters before any write,
// stays untouched by reads, and its first write rewrites it.
TEST_F(Text, AFileOfTheFirstVersionIsReadAsItsCharactersAndUpgradedByItsFirstWrite) {
  const std::string m = kChars[0].modified, st = kChars[0].standard;
  // The same tables, written as the first version stored text.
  first_version_file(root_, "INSERT INTO component (id, instance, version, component_type) VALUES ('" + m +
                                "', 3, '" + m + "', 3);"
                                "INSERT INTO app_data (seq, pos, key, value) VALUES (last_insert_rowid(), 0, 'k', 'a" +
                                std::string("\xC0\x80") + "b');"
                                "INSERT INTO last_instance (id, last) VALUES ('" + m + "', 3);");
  exec_on(root_, "PRAGMA wal_checkpoint(TRUNCATE)");
  auto file = [&] {
    std::ifstream in(db_path(root_), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string before = file();

  for (const std::string *form : {&m, &st}) {
    Vesk_query q{};
    q.id = q.version = const_cast<char *>(form->c_str());
    Rec found(vesk_get(&q));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(str(found->id), m);
    EXPECT_EQ(found->instance, 3);
    EXPECT_EQ(str(vesk_get_data(found.get(), S("k"))), "a\xC0\x80" "b");
  }
  EXPECT_THAT(names(vesk_get_all()), ::testing::ElementsAre("other#1", m + "#3"));
  exec_on(root_, "PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_EQ(file(), before) << "a read wrote to the file";
  EXPECT_EQ(stored_bytes(root_, "PRAGMA user_version"), "1");

  // The first write, of anything, rewrites the file's text.
  Rec fresh = registered(st.c_str());
  EXPECT_EQ(fresh->instance, 4) << "instance numbers of the old form carry over";
  EXPECT_EQ(stored_bytes(root_, "PRAGMA user_version"), "2");
  EXPECT_EQ(stored_bytes(root_, "SELECT CAST(id AS BLOB) FROM component WHERE instance = 3"), st);
  EXPECT_EQ(stored_bytes(root_, "SELECT CAST(value AS BLOB) FROM app_data"), std::string("a\0b", 3));
  EXPECT_EQ(stored_bytes(root_, "SELECT count(*) FROM last_instance"), "2");
  EXPECT_THAT(names(vesk_get_all()), ::testing::ElementsAre("other#1", m + "#3", m + "#4"));
}

// The first version kept each caller's bytes, so one id may have been
// counted under both forms. The upgrade merges the two counts, keeping the
// higher, whichever of them it reads last.
TEST_F(Text, AnIdCountedUnderBothFormsNumbersOnFromTheHigherCountAfterTheUpgrade) {
  const std::string m = kChars[0].modified, st = kChars[0].standard;
  struct Case {
    const char *what;
    bool modified_first;  // inserted, and so read, first
    int modified_last, standard_last;
  } cases[] = {
      {"higher count in the bridge's form, read first", true, 5, 2},
      {"higher count in the bridge's form, read last", false, 5, 2},
      {"higher count in standard UTF-8, read first", false, 2, 5},
      {"higher count in standard UTF-8, read last", true, 2, 5},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string root = root_ + "/" + std::to_string(++n);
    auto rows = [](const std::string &id, int last, const char *version) {
      return "INSERT INTO component (id, instance, version, component_type) VALUES ('" + id + "', " +
             std::to_string(last) + ", '" + version + "', 3);"
             "INSERT INTO last_instance (id, last) VALUES ('" + id + "', " + std::to_string(last) + ");";
    };
    std::string as_modified = rows(m, c.modified_last, "modified"),
                as_standard = rows(st, c.standard_last, "standard");
    first_version_file(root, c.modified_first ? as_modified + as_standard : as_standard + as_modified);
    std::vector<std::string> before = every_record();
    ASSERT_EQ(before.size(), 3u);

    Rec fresh = component(st.c_str(), "fresh");
    ASSERT_EQ(vesk_register(fresh.get()), VESK_OK);
    int higher = std::max(c.modified_last, c.standard_last);
    EXPECT_EQ(fresh->instance, higher + 1);
    EXPECT_EQ(stored_bytes(root, "PRAGMA user_version"), "2");
    std::vector<std::string> after = every_record();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.end() - 1), before) << "an existing row changed";
    EXPECT_EQ(names(vesk_get_all()).back(), m + "#" + std::to_string(higher + 1));
    EXPECT_EQ(stored_bytes(root, ("SELECT group_concat(last) FROM last_instance WHERE id = '" + st + "'").c_str()),
              std::to_string(higher + 1));
  }
}

// Every text column the first version kept as given, in every table, holds
// standard UTF-8 after the upgrade: each case stores the bridge's form in
// one column only, the row's other columns plain.
TEST_F(Text, TheUpgradeRewritesEveryTextColumnOfEveryRowInStandardUtf8) {
  const std::string m = "x" + kChars[0].modified + "\xC0\x80",
                    st = "x" + kChars[0].standard + std::string(1, '\0');
  const std::map<std::string, std::vector<std::string>> text_columns = {
      {"component", {"id", "version", "unique_name", "location", "uninstaller", "vendor"}},
      {"display_name", {"lang", "name"}},
      {"compatible_version", {"version"}},
      {"app_data", {"key", "value"}},
      {"last_instance", {"id"}},
  };
  struct Cell {
    const char *table, *column;
  } cases[] = {
      {"component", "id"},           {"component", "version"},      {"component", "unique_name"},
      {"component", "location"},     {"component", "uninstaller"},  {"component", "vendor"},
      {"display_name", "lang"},      {"display_name", "name"},      {"compatible_version", "version"},
      {"app_data", "key"},           {"app_data", "value"},
  };
  int n = 0;
  for (const Cell &c : cases) {
    std::string where = std::string(c.table) + "." + c.column;
    SCOPED_TRACE(where);
    // The value of one cell: the bridge's form in the case's column only.
    auto v = [&](const char *table, const char *column, const char *plain) {
      bool modified = std::string(table) == c.table && std::string(column) == c.column;
      return "'" + (modified ? m : std::string(plain)) + "'";
    };
    std::string id = v("component", "id", "app");
    std::string seq = "(SELECT max(seq) FROM component)";
    std::string root = root_ + "/" + std::to_string(++n);
    first_version_file(
        root, "INSERT INTO component (id, instance, version, unique_name, component_type, location, uninstaller, "
              "vendor) VALUES (" + id + ", 1, " + v("component", "version", "1.0") + ", " +
                  v("component", "unique_name", "unique") + ", 3, " + v("component", "location", "/opt/app") + ", " +
                  v("component", "uninstaller", "/opt/app/remove") + ", " + v("component", "vendor", "Tarsk") + ");"
              "INSERT INTO display_name (seq, pos, lang, name) VALUES (" + seq + ", 0, " +
                  v("display_name", "lang", "en") + ", " + v("display_name", "name", "App") + ");"
              "INSERT INTO compatible_version (seq, pos, version) VALUES (" + seq + ", 0, " +
                  v("compatible_version", "version", "0.9") + ");"
              "INSERT INTO app_data (seq, pos, key, value) VALUES (" + seq + ", 0, " + v("app_data", "key", "k") +
                  ", " + v("app_data", "value", "v") + ");"
              "INSERT INTO last_instance (id, last) VALUES (" + id + ", 1);");
    ASSERT_EQ(stored_bytes(root, ("SELECT count(*) FROM " + std::string(c.table) + " WHERE CAST(" + c.column +
                                  " AS BLOB) = CAST('" + m + "' AS BLOB)").c_str()),
              "1");

    registered("trigger");  // the first write upgrades the file
    ASSERT_EQ(stored_bytes(root, "PRAGMA user_version"), "2");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_path(root).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    size_t rewritten = 0;
    for (const auto &[table, columns] : text_columns) {
      for (const std::string &column : columns) {
        sqlite3_stmt *s = nullptr;
        std::string sql = "SELECT CAST(" + column + " AS BLOB) FROM " + table;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(s) == SQLITE_ROW) {
          std::string bytes(static_cast<const char *>(sqlite3_column_blob(s, 0)), size_t(sqlite3_column_bytes(s, 0)));
          EXPECT_EQ(bytes.find("\xED\xA0"), std::string::npos) << table << "." << column << " kept a surrogate pair";
          EXPECT_EQ(bytes.find("\xC0\x80"), std::string::npos) << table << "." << column << " kept C0 80";
          if (table == c.table && column == c.column && bytes == st) ++rewritten;
        }
        sqlite3_finalize(s);
      }
    }
    sqlite3_close(db);
    EXPECT_EQ(rewritten, 1u) << where << " does not hold the standard form";
  }
}

// A current file may still hold a row in the bridge's form, written by an
// older library or another tool. A registration finds it and updates that
// row, and numbers a new instance after it, rather than report success
// while leaving it as it was, or hand out its number a second time.
TEST_F(Text, ARowStoredInTheOtherFormIsTheOneARegistrationFindsAndCountsFrom) {
  const std::string m = kChars[0].modified, st = kChars[0].standard;
  registered("other");
  exec_on(root_, "INSERT INTO component (id, instance, version, location, component_type) VALUES ('" + m +
                     "', 1, 'old', '/old', 3);"
                     "INSERT INTO app_data (seq, pos, key, value) VALUES (last_insert_rowid(), 0, 'k', 'kept');"
                     "INSERT INTO last_instance (id, last) VALUES ('" + m + "', 1);");
  auto first = [&] {
    Vesk_query q{};
    q.id = const_cast<char *>(st.c_str());
    q.instance = 1;
    return Rec(vesk_get(&q));
  };

  Rec fresh = component(st.c_str(), "new");
  ASSERT_EQ(vesk_register(fresh.get()), VESK_OK);
  EXPECT_EQ(fresh->instance, 2) << "instance 1 is taken under the other form";
  Rec untouched = first();
  ASSERT_NE(untouched, nullptr);
  EXPECT_EQ(str(untouched->version), "old") << "the new instance overwrote the first";
  EXPECT_EQ(str(vesk_get_data(untouched.get(), S("k"))), "kept");

  for (const std::string *form : {&m, &st}) {
    SCOPED_TRACE(form == &m ? "the bridge's form" : "standard UTF-8");
    Rec again = component(form->c_str(), form == &m ? "2.0" : "3.0");
    again->instance = 1;
    again->location = S("/new");
    ASSERT_EQ(vesk_register(again.get()), VESK_OK);
    Rec found = first();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(str(found->version), form == &m ? "2.0" : "3.0");
    EXPECT_EQ(str(found->location), "/new");
  }
  EXPECT_THAT(names(vesk_get_all()), ::testing::ElementsAre("other#1", m + "#1", m + "#2"));
}

// A row in the bridge's form counts also where another program removed or
// lowered its id's count: a new instance numbers on above it, rather than
// take its number and replace it.
TEST_F(Text, ARowStoredInTheOtherFormIsNumberedOnFromWhateverTheCountSays) {
  const std::string m = kChars[0].modified, st = kChars[0].standard;
  const struct {
    const char *what;
    const char *count;
  } cases[] = {
      {"count removed", ""},
      {"count lowered", "', 0);"},
  };
  int n = 0;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(vesk_set_alternate_root(S((root_ + "/" + std::to_string(n++)).c_str())), VESK_OK);
    registered("other");
    exec_on(root_ + "/" + std::to_string(n - 1),
            "INSERT INTO component (id, instance, version, component_type) VALUES ('" + m + "', 2, 'old', 3);" +
                (*k.count ? "INSERT INTO last_instance (id, last) VALUES ('" + m + k.count : std::string()));
    Rec fresh = component(st.c_str(), "new");
    ASSERT_EQ(vesk_register(fresh.get()), VESK_OK);
    EXPECT_EQ(fresh->instance, 3) << "instance 2 is taken under the other form";
    EXPECT_THAT(every_record(), ::testing::SizeIs(3));
    Vesk_query q{};
    q.id = const_cast<char *>(st.c_str());
    q.instance = 2;
    Rec kept(vesk_get(&q));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(str(kept->version), "old") << "the new instance replaced the stored one";
  }
}

}  // namespace
