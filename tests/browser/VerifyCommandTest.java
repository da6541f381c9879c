package com.tarsk.mirel.ledra.browser;

import static com.tarsk.mirel.ledra.browser.Harness.api;
import static com.tarsk.mirel.ledra.browser.Harness.browser;
import static com.tarsk.mirel.ledra.browser.Harness.component;
import static com.tarsk.mirel.ledra.browser.Harness.register;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** verify: a clean registry, and each kind of finding in a database damaged by other means. */
class VerifyCommandTest {

    @TempDir
    Path work;

    /** Three components; a requires b, a is b's child; only b's location exists. */
    private Path registry(String name) throws Exception {
        Path root = Files.createDirectory(work.resolve(name));
        LedraAPI api = api(root);
        RegistryComponent a = component(RegistryComponent.PRODUCT, "a", "1", "A");
        a.setLocation("/opt/a");
        register(api, a);
        RegistryComponent b = component(RegistryComponent.FEATURE, "b", "1", "B");
        b.setLocation("/opt/b");
        register(api, b);
        RegistryComponent c = component(RegistryComponent.ELEMENT, "c", "1", "C");
        c.setLocation(null);
        register(api, c);
        assertEquals(0, api.n_addRequiredComponent(a, b));
        assertEquals(0, api.n_addChildComponent(b, a));
        Files.createDirectories(root.resolve("opt/b"));
        return root;
    }

    private static String schemaLine(Path root) {
        return Harness.database(root).toAbsolutePath() + ": schema version ";
    }

    @Test
    void cleanRegistryPassesAndMissingLocationsAreOnlyNotes() throws Exception {
        Path root = registry("clean");
        int version = Integer.parseInt(Harness.sqlite(root, "PRAGMA user_version;").trim());
        String before = Harness.sqlite(root, ".dump");
        Harness.Result r = browser(root, "verify");
        assertEquals(0, r.exit(), r.toString());
        List<String> lines = r.lines();
        assertTrue(lines.get(0).startsWith(schemaLine(root)), r.toString());
        assertEquals(schemaLine(root) + version, lines.get(0));
        assertEquals(List.of("missing location: a#1: /opt/a"), lines.subList(1, lines.size() - 1), r.toString());
        assertTrue(lines.get(lines.size() - 1).endsWith(": clean, 1 missing locations"), r.toString());
        // It only read.
        assertEquals(before, Harness.sqlite(root, ".dump"));
    }

    /**
     * A product with two features of two elements each, as the example
     * program registers it: chains of parents that meet at one ancestor are
     * a tree, not a loop.
     */
    @Test
    void aTreeOfThreeLevelsIsClean() throws Exception {
        Path root = Files.createDirectory(work.resolve("tree"));
        LedraAPI api = api(root);
        RegistryComponent product = component(RegistryComponent.PRODUCT, "product", "1", "P");
        product.setLocation(null);
        register(api, product);
        for (int f = 1; f <= 2; f++) {
            RegistryComponent feature = component(RegistryComponent.FEATURE, "feature" + f, "1", "F");
            feature.setLocation(null);
            register(api, feature);
            assertEquals(0, api.n_addChildComponent(product, feature));
            for (int e = 1; e <= 2; e++) {
                RegistryComponent element = component(RegistryComponent.ELEMENT, "element" + f + e, "1", "E");
                element.setLocation(null);
                register(api, element);
                assertEquals(0, api.n_addChildComponent(feature, element));
            }
        }
        Harness.Result r = browser(root, "verify");
        assertEquals(0, r.exit(), r.toString());
        List<String> lines = r.lines();
        assertEquals(2, lines.size(), r.toString());
        assertTrue(lines.get(0).startsWith(schemaLine(root)), r.toString());
        assertEquals(Harness.database(root).toAbsolutePath() + ": clean", lines.get(1), r.toString());
    }

    @Test
    void damageWrittenByOtherMeansIsFoundOneLineEach() throws Exception {
        Path root = registry("damaged");
        Harness.sqlite(root, "PRAGMA foreign_keys = OFF;"
                // a requirement of a component row that does not exist
                + "INSERT INTO link (kind, from_seq, to_seq) SELECT 1, seq, 9999 FROM component WHERE id = 'a';"
                // c's parent is a, whose parent is b, whose parent becomes c: a loop
                + "INSERT INTO link (kind, from_seq, to_seq) SELECT 0, c.seq, a.seq FROM component c, component a"
                + " WHERE c.id = 'c' AND a.id = 'a';"
                + "INSERT INTO link (kind, from_seq, to_seq) SELECT 0, b.seq, c.seq FROM component b, component c"
                + " WHERE b.id = 'b' AND c.id = 'c';");
        Harness.Result r = browser(root, "verify");
        assertEquals(1, r.exit(), r.toString());
        List<String> lines = r.lines();
        assertTrue(lines.contains("dangling requirement: a#1 -> missing component (row 9999)"), r.toString());
        assertEquals(1, lines.stream().filter(l -> l.startsWith("parent loop: ")).count(), r.toString());
        String loop = lines.stream().filter(l -> l.startsWith("parent loop: ")).findFirst().orElseThrow();
        for (String ref : List.of("a#1", "b#1", "c#1")) {
            assertTrue(loop.contains(ref), loop);
        }
        // Header, findings, one note, summary; the registry library may refuse such a database too.
        assertTrue(lines.get(lines.size() - 1).endsWith(": " + (lines.size() - 3) + " findings, 1 missing locations"),
                r.toString());
    }

    /**
     * Rows that another program wrote once the tables had lost their
     * constraints, without a value the registry always stores: the
     * registry's reads skip them, so verify names each.
     */
    @Test
    void valuesTheRegistryAlwaysStoresMissingAreFindings() throws Exception {
        Path root = registry("missing-values");
        register(api(root), component(RegistryComponent.ELEMENT, "d", "1", "D"));
        register(api(root), component(RegistryComponent.ELEMENT, "e", "1", "E"));
        String c = Harness.sqlite(root, "SELECT seq FROM component WHERE id = 'c';").trim();
        String d = Harness.sqlite(root, "SELECT seq FROM component WHERE id = 'd';").trim();
        String e = Harness.sqlite(root, "SELECT seq FROM component WHERE id = 'e';").trim();
        Harness.sqlite(root, "PRAGMA writable_schema = ON;"
                + "UPDATE sqlite_master SET sql = replace(sql, ' NOT NULL', '') WHERE type = 'table';");
        Harness.sqlite(root, "PRAGMA foreign_keys = OFF;"
                + "UPDATE component SET id = NULL WHERE id = 'c';"
                + "UPDATE component SET instance = NULL WHERE id = 'd';"
                + "UPDATE component SET component_type = NULL WHERE id = 'e';"
                + "UPDATE display_name SET lang = NULL WHERE name = 'B';"
                + "INSERT INTO compatible_version (seq, pos, version) SELECT seq, 7, NULL FROM component WHERE id = 'a';"
                + "INSERT INTO app_data (seq, pos, key, value) SELECT seq, 7, NULL, 'v' FROM component WHERE id = 'a';");
        Harness.Result r = browser(root, "verify");
        assertEquals(1, r.exit(), r.toString());
        List<String> found = r.lines().stream().filter(l -> l.startsWith("missing value: ")).toList();
        assertEquals(List.of("missing value: component row " + c + " has no id",
                "missing value: component row " + d + " has no instance number",
                "missing value: component row " + e + " has no type code",
                "missing value: a display name of b#1 has no language",
                "missing value: a compatible version of a#1 is null",
                "missing value: a data pair of a#1 has no key"), found, r.toString());
        assertFalse(r.out().contains("stored twice"), r.toString());
    }

    @Test
    void integrityFaultsAreFindings() throws Exception {
        Path root = registry("corrupt");
        // The link index pointed at an empty table's pages: its entries are missing.
        Harness.sqlite(root, "PRAGMA foreign_keys = OFF; CREATE TABLE scratch (x);"
                + "PRAGMA writable_schema = ON;"
                + "UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master WHERE name = 'scratch')"
                + " WHERE name = 'link_to';");
        Harness.Result r = browser(root, "verify");
        assertEquals(1, r.exit(), r.toString());
        assertTrue(r.lines().stream().anyMatch(l -> l.startsWith("integrity: ")), r.toString());
    }

    /**
     * Every finding and note is one line whatever its text holds: SQLite's
     * integrity report of a damaged page has a newline in it, and a location
     * may hold any character.
     */
    @Test
    void findingsAndNotesAreOneLineEachWithControlCharactersEscaped() throws Exception {
        Path root = Files.createDirectory(work.resolve("hostile-location"));
        RegistryComponent a = component(RegistryComponent.PRODUCT, "a", "1", "A");
        a.setLocation("/opt/a\nparent loop: forged\t\u001b\\");
        register(api(root), a);
        Harness.Result notes = browser(root, "verify");
        assertEquals(0, notes.exit(), notes.toString());
        assertEquals(List.of("missing location: a#1: /opt/a\\nparent loop: forged\\t\\x1b\\\\"),
                notes.lines().subList(1, notes.lines().size() - 1), notes.toString());

        Path damaged = registry("damaged-page");
        Harness.sqlite(damaged, "PRAGMA wal_checkpoint(TRUNCATE);");
        int pageSize = Integer.parseInt(Harness.sqlite(damaged, "PRAGMA page_size;").trim());
        // Page 2, the component table's root, gets a page type that does not exist.
        try (var file = java.nio.channels.FileChannel.open(Harness.database(damaged),
                java.nio.file.StandardOpenOption.WRITE)) {
            file.write(java.nio.ByteBuffer.wrap(new byte[] {(byte) 0xff}), pageSize);
        }
        Harness.Result r = browser(damaged, "verify");
        assertEquals(1, r.exit(), r.toString());
        List<String> lines = r.lines();
        assertTrue(lines.contains("integrity: *** in database main ***\\nPage 2: btreeInitPage() returns error code 11"),
                r.toString());
        // The header, one line per finding, the summary.
        assertTrue(lines.get(lines.size() - 1).endsWith(": " + (lines.size() - 2) + " findings"), r.toString());
    }

    /**
     * A component table SQLite cannot read leaves nothing to check the links
     * against: they cannot be checked, rather than each be reported as
     * dangling, which would name as missing components that are there. The
     * parent loops, found from the links alone, are still checked.
     */
    @Test
    void linksAreNotReportedDanglingWhenTheComponentsCannotBeRead() throws Exception {
        Path damaged = registry("unreadable-components");
        Harness.sqlite(damaged, "PRAGMA wal_checkpoint(TRUNCATE);");
        int pageSize = Integer.parseInt(Harness.sqlite(damaged, "PRAGMA page_size;").trim());
        // The components' ids and instance numbers are read from the index of their
        // identities, whose root page gets a page type that does not exist.
        int page = Integer.parseInt(Harness.sqlite(damaged,
                "SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_autoindex_component_1';").trim());
        try (var file = java.nio.channels.FileChannel.open(Harness.database(damaged),
                java.nio.file.StandardOpenOption.WRITE)) {
            file.write(java.nio.ByteBuffer.wrap(new byte[] {(byte) 0xff}), (long) (page - 1) * pageSize);
        }
        Harness.Result r = browser(damaged, "verify");
        assertEquals(1, r.exit(), r.toString());
        List<String> lines = r.lines();
        assertTrue(lines.stream().anyMatch(l -> l.startsWith("components: cannot be checked: ")), r.toString());
        assertEquals(List.of(), lines.stream().filter(l -> l.startsWith("dangling ")).toList(), r.toString());
        assertTrue(lines.contains("links: cannot be checked: the components cannot be read"), r.toString());
    }

    /** An SQL text value holding s in the bridge's modified UTF-8, as older libraries stored it. */
    private static String inBridgeForm(String s) throws java.io.IOException {
        java.io.ByteArrayOutputStream bytes = new java.io.ByteArrayOutputStream();
        new java.io.DataOutputStream(bytes).writeUTF(s);
        byte[] b = bytes.toByteArray();
        return "CAST(X'" + java.util.HexFormat.of().formatHex(b, 2, b.length) + "' AS TEXT)";
    }

    /**
     * Rows older libraries left: text in the bridge's form reads as its
     * characters, and the same characters stored in both forms (which stop
     * the registry from rewriting a file of schema version 1, so every write
     * fails) are findings, and a failed write says where to look.
     */
    @Test
    void rowsOfOlderLibrariesReadAsTheirCharactersAndTwoFormsOfOneAreFindings() throws Exception {
        Path root = registry("two-forms");
        String smile = "a\uD83D\uDE00";
        Files.createDirectories(root.resolve("opt/" + smile));
        String seq = "(SELECT max(seq) FROM component)";
        Harness.sqlite(root, "INSERT INTO component (id, instance, version, location, component_type) VALUES ("
                + inBridgeForm(smile) + ", 1, '1', " + inBridgeForm("/opt/" + smile) + ", 3);"
                + "INSERT INTO compatible_version (seq, pos, version) VALUES (" + seq + ", 0, " + inBridgeForm(smile)
                + ");"
                + "INSERT INTO compatible_version (seq, pos, version) VALUES (" + seq + ", 1, '" + smile + "');"
                + "INSERT INTO app_data (seq, pos, key, value) VALUES (" + seq + ", 0, " + inBridgeForm(smile) + ", 'x');"
                + "INSERT INTO app_data (seq, pos, key, value) VALUES (" + seq + ", 1, '" + smile + "', 'y');"
                + "INSERT INTO component (id, instance, version, component_type) VALUES ('" + smile + "', 1, '2', 3);"
                // Two bytes valid in neither encoding are two ids, as the registry compares them.
                + "INSERT INTO component (id, instance, version, component_type) VALUES (CAST(X'62FF' AS TEXT), 1, '1', 3);"
                + "INSERT INTO component (id, instance, version, component_type) VALUES (CAST(X'62FE' AS TEXT), 1, '1', 3);"
                // U+0000 as the bridge stores it, and as standard UTF-8 does.
                + "INSERT INTO component (id, instance, version, component_type) VALUES (CAST(X'61C08062' AS TEXT), 1,"
                + " '1', 3);"
                + "INSERT INTO component (id, instance, version, component_type) VALUES (CAST(X'610062' AS TEXT), 1,"
                + " '1', 3);"
                + "PRAGMA user_version = 1;");
        Harness.Result r = browser(root, "verify");
        assertEquals(1, r.exit(), r.toString());
        List<String> lines = r.lines();
        assertEquals(schemaLine(root) + "1", lines.get(0), r.toString());
        assertEquals(List.of("stored twice, in two encodings: " + smile + "#1 (rows 4, 5)",
                "stored twice, in two encodings: a\\x00b#1 (rows 8, 9)",
                "stored twice, in two encodings: compatible version " + smile + " of " + smile + "#1",
                "stored twice, in two encodings: data key " + smile + " of " + smile + "#1",
                "missing location: a#1: /opt/a"),
                lines.subList(1, lines.size() - 1).stream().filter(l -> !l.startsWith("registry: ")).toList(),
                r.toString());

        Harness.Result remove = browser(root, "remove", "c", "--force");
        assertEquals(1, remove.exit(), remove.toString());
        assertTrue(remove.err().contains("(status -5); the first write rewrites a database of schema version 1,"
                + " and verify shows what stops that"), remove.toString());
    }

    /** The schema version counts the commits still in the -wal file, which the file's header does not. */
    @Test
    void theSchemaVersionIsTheOneSqliteReads() throws Exception {
        Path root = registry("upgraded");
        Harness.sqlite(root, "PRAGMA user_version = 1; PRAGMA wal_checkpoint(TRUNCATE);");
        assertEquals(0, browser(root, "remove", "c", "--force").exit(), "the write that rewrites the file");
        try (var file = java.nio.channels.FileChannel.open(Harness.database(root))) {
            java.nio.ByteBuffer header = java.nio.ByteBuffer.allocate(64);
            file.read(header, 0);
            assertEquals(1, header.getInt(60), "the upgrade is still in the -wal file, as this test needs");
        }
        Harness.Result r = browser(root, "verify");
        assertEquals(schemaLine(root) + "2", r.lines().get(0), r.toString());
    }

    /**
     * A database cut short fails SQLite's very first read: that is a finding,
     * printed with the others found so far and the summary, not an abort.
     */
    @Test
    void aDatabaseTooDamagedToOpenIsAFinding() throws Exception {
        // Copied to a root of its own: no connection of this process has it open.
        Path source = registry("cut-source");
        Harness.sqlite(source, "PRAGMA wal_checkpoint(TRUNCATE);");
        Path root = Files.createDirectory(work.resolve("cut"));
        Path database = Harness.database(root);
        Files.createDirectories(database.getParent());
        Files.copy(Harness.database(source), database);
        try (var file = java.nio.channels.FileChannel.open(database, java.nio.file.StandardOpenOption.WRITE)) {
            file.truncate(Files.size(database) / 2);
        }
        Harness.Result r = browser(root, "verify");
        assertEquals(1, r.exit(), r.toString());
        assertEquals("", r.err(), r.toString());
        List<String> lines = r.lines();
        assertTrue(lines.get(0).startsWith(schemaLine(root)), r.toString());
        assertTrue(lines.get(1).startsWith("integrity: the database cannot be opened: [SQLITE_CORRUPT] "),
                r.toString());
        assertTrue(lines.subList(2, lines.size() - 1).stream().allMatch(l -> l.startsWith("registry: ")),
                "what the registry library said, if anything\n" + r);
        assertEquals(database.toAbsolutePath() + ": " + (lines.size() - 2) + " findings", lines.get(lines.size() - 1),
                r.toString());
    }

    /**
     * A user who may read the root but not write it, with a database that no
     * -wal file goes with (another program closed it last), cannot create
     * the WAL index; verify reads the file alone then, as the registry
     * library does, instead of failing every check.
     */
    @Test
    void aReadOnlyUserVerifiesADatabaseWithoutWalFiles() throws Exception {
        Path source = registry("read-only-source");
        Harness.onFolderForNobody("read-only", root -> {
            Path database = Harness.database(root);
            Files.createDirectories(database.getParent());
            Files.createDirectories(root.resolve("opt/b"));
            // A copy, then a program that is not the registry library opens and closes it
            // last, which removes its -wal and -shm files.
            Harness.sqlite(source, "VACUUM INTO '" + database + "';");
            Harness.sqlite(root, "PRAGMA journal_mode = WAL;");
            assertEquals(List.of("", "opt", "opt/b", "var", "var/lib", "var/lib/vesk", "var/lib/vesk/registry.db"),
                    Harness.files(root));
            readableByAllWritableByRoot(root);
            String verify = asNobody(root, "verify");
            assertTrue(verify.endsWith(": clean, 1 missing locations\n[exit 0]\n"), verify);
            assertTrue(verify.contains("\nmissing location: a#1: /opt/a\n"), verify);
            // As list reads it.
            assertEquals("a#1\nb#1\nc#1\n[exit 0]\n", asNobody(root, "list", "--format", "%{ref}\\n"));
            assertEquals(List.of("", "opt", "opt/b", "var", "var/lib", "var/lib/vesk", "var/lib/vesk/registry.db"),
                    Harness.files(root));
        });
    }

    /**
     * Beside a rollback journal the database file may hold a write that was
     * never committed (another program stopped in the middle of it). A user
     * who may not write cannot undo it, and verify must not check it as if
     * it were the registry: it fails to read the database instead.
     */
    @Test
    void aReadOnlyUserDoesNotVerifyAWriteNeverCommitted() throws Exception {
        Path source = registry("journal-source");
        Harness.onFolderForNobody("journal", root -> {
            Path writing = root.resolve("writing");
            Path stopped = root.resolve("stopped");
            Files.createDirectories(Harness.database(writing).getParent());
            Files.createDirectories(Harness.database(stopped).getParent());
            Harness.sqlite(source, "VACUUM INTO '" + Harness.database(writing) + "';");
            // The write, copied with its journal while it is under way.
            Path db = Harness.database(writing);
            Path copy = Harness.database(stopped);
            Harness.sqlite(writing, "PRAGMA journal_mode = DELETE;\nPRAGMA cache_size = 10;\nBEGIN;\n"
                    + "UPDATE component SET vendor = hex(randomblob(20000));\n"
                    + ".system cp " + db + " " + copy + "\n"
                    + ".system cp " + db + "-journal " + copy + "-journal\n"
                    + "ROLLBACK;\n");
            assertTrue(Files.exists(Path.of(copy + "-journal")));
            assertTrue(Files.mismatch(db, copy) != -1, "the write never reached the file");
            readableByAllWritableByRoot(root);
            List<String> before = Harness.files(stopped);
            String verify = asNobody(stopped, "verify");
            assertTrue(verify.endsWith("[exit 1]\n"), verify);
            assertTrue(verify.contains("ledra-browser: cannot check " + Harness.database(stopped).toAbsolutePath()
                    + ": "), verify);
            assertFalse(verify.contains("integrity:"), verify);
            assertEquals(before, Harness.files(stopped));
        });
    }

    /** Every folder 0755 and file 0644 under root: what root made, others may read but not write. */
    private static void readableByAllWritableByRoot(Path root) throws Exception {
        try (Stream<Path> s = Files.walk(root)) {
            for (Path p : s.toList()) {
                Files.setPosixFilePermissions(p, PosixFilePermissions.fromString(
                        Files.isDirectory(p) ? "rwxr-xr-x" : "rw-r--r--"));
            }
        }
    }

    /** The browser in a process of its own, as the user nobody: its output, then its exit status. */
    private static String asNobody(Path root, String... args) throws Exception {
        Harness.Result r = Harness.child(Harness.AS_NOBODY, root, args);
        return r.out() + r.err() + "[exit " + r.exit() + "]\n";
    }

    @Test
    void aRootWithoutRegistryHasNothingToCheckAndStaysEmpty() throws Exception {
        Path root = Files.createDirectory(work.resolve("empty"));
        Harness.Result r = browser(root, "verify");
        assertEquals(0, r.exit(), r.toString());
        assertTrue(r.out().contains("no registry database yet"), r.toString());
        assertEquals(List.of(""), Harness.files(root));
    }

    @Test
    void aFileThatIsNotADatabaseFails() throws Exception {
        Path root = Files.createDirectory(work.resolve("text"));
        Files.createDirectories(Harness.database(root).getParent());
        Files.writeString(Harness.database(root), "this is not a database, but long enough to have a header "
                + "of one hundred bytes: it still does not start with the right sixteen");
        Harness.Result r = browser(root, "verify");
        assertEquals(1, r.exit(), r.toString());
        assertEquals("ledra-browser: " + Harness.database(root).toAbsolutePath() + " is not a registry database\n",
                r.err(), r.toString());
    }

    /**
     * The SQLite driver reports its own trouble loading its native library
     * on System.err, stack trace and all, even when it then loads another
     * copy (as here, where the first it tries cannot be loaded) or fails
     * with an exception the command names in one line: none of that is the
     * command's output.
     */
    @Test
    void theSqliteDriversOwnReportsStayOffStandardError() throws Exception {
        Path root = registry("driver");
        Path unloadable = Files.createDirectory(work.resolve("unloadable"));
        Files.createFile(unloadable.resolve("libsqlitejdbc.so"));
        Harness.Result r = Harness.child(List.of("env", "JAVA_TOOL_OPTIONS=-Dorg.sqlite.lib.path=" + unloadable),
                root, "verify");
        assertEquals(0, r.exit(), r.toString());
        assertTrue(r.lines().get(r.lines().size() - 1).endsWith(": clean, 1 missing locations"), r.toString());
        assertFalse(r.err().contains("Failed to load native library"), r.toString());
        assertFalse(r.err().contains("UnsatisfiedLinkError"), r.toString());
    }
}
