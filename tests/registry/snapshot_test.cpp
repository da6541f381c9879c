// Every read is one snapshot: while another process rewrites a component's
// lists and moves a child between two parents (churn_helper), each answer
// this process gets must be a state that was committed.
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "helpers.h"

using namespace vt;

namespace {

using Snapshot = Registry;

// P#1's fields and lists carry one generation in every committed state.
void expect_one_generation(Vesk_component *p, std::set<std::string> &seen) {
  std::string g = str(p->version);
  seen.insert(g);
  EXPECT_EQ(str(vesk_get_display_name(p, "en")), g);
  EXPECT_THAT(strings(p->backward_compatible), ::testing::ElementsAre(g, g + ".1"));
  std::vector<std::string> pairs;
  for (void *d : items(p->app_data))
    pairs.push_back(str(static_cast<Vesk_data *>(d)->key) + "=" + str(static_cast<Vesk_data *>(d)->value));
  EXPECT_THAT(pairs, ::testing::ElementsAre("gen=" + g, "again=" + g));
}

// Every child in one answer names the parent asked about, and all of them
// see that parent at one generation.
void expect_children_of(const char *parent, Vesk_component **kids, std::set<std::string> &seen) {
  ASSERT_NE(kids, nullptr);
  std::set<std::string> versions;
  for (; *kids; ++kids) {
    ASSERT_NE((*kids)->parent, nullptr) << name(*kids);
    EXPECT_EQ(str((*kids)->parent->id), parent) << name(*kids);
    versions.insert(str((*kids)->parent->version));
  }
  if (std::string(parent) == "P") {
    EXPECT_LE(versions.size(), 1u) << "children saw their parent at different generations";
    seen.insert(versions.begin(), versions.end());
  }
}

TEST_F(Snapshot, ReadsSeeOnlyCommittedStatesWhileAnotherProcessWrites) {
  Rec p = component("P", "0");
  ASSERT_EQ(vesk_add_display_name(p.get(), "en", S("0")), VESK_OK);
  p->backward_compatible = list({S("0"), S("0.1")});
  p->app_data->add_element(p->app_data, data("gen", "0"));
  p->app_data->add_element(p->app_data, data("again", "0"));
  ASSERT_EQ(vesk_register(p.get()), VESK_OK);
  Rec q = registered("Q");
  for (const char *id : {"C1", "C2", "C3", "C4", "C5", "C6", "M"}) {
    Rec c = component(id);
    c->parent = ref_to(p.get());
    ASSERT_EQ(vesk_register(c.get()), VESK_OK);
    ASSERT_EQ(str(c->parent ? c->parent->id : nullptr), "P");
  }

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(CHURN_HELPER, CHURN_HELPER, root_.c_str(), "1500", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);

  std::set<std::string> seen;
  long reads = 0;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0 && !HasFailure()) {
    ++reads;
    Vesk_query query{};
    query.id = const_cast<char *>("P");
    Rec got(vesk_get(&query));
    ASSERT_NE(got, nullptr);
    expect_one_generation(got.get(), seen);

    expect_children_of("P", vesk_get_child_components(p.get()), seen);
    expect_children_of("Q", vesk_get_child_components(q.get()), seen);

    // The whole registry at once: P's lists of one generation, and M listed
    // as a child by exactly the parent it names.
    Vesk_component **all = vesk_get_all();
    ASSERT_NE(all, nullptr);
    std::string m_parent, listed_by;
    for (Vesk_component **c = all; *c; ++c) {
      if (!strcmp((*c)->id, "P")) expect_one_generation(*c, seen);
      if (!strcmp((*c)->id, "M")) m_parent = str((*c)->parent ? (*c)->parent->id : nullptr);
      for (const std::string &kid : refs((*c)->children))
        if (kid == "M#1") listed_by += (*c)->id;
    }
    EXPECT_EQ(listed_by, m_parent);
  }
  if (HasFailure()) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(fds[0]);
    return;
  }
  char out[64] = {};
  ssize_t n = read(fds[0], out, sizeof out - 1);
  close(fds[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (n > 0 ? out : "");
  EXPECT_STREQ(out, "done\n");
  // The reads overlapped the writes: several generations were seen.
  EXPECT_GE(seen.size(), 3u) << reads << " reads";
}

}  // namespace
