// Query capture and release, and the way back to a managed query.

#include <cstdlib>
#include <cstring>

#include "support.h"

using namespace bt;

namespace {

class Query : public BridgeTest {};

// FindClass wants slashes in the name, whereas className returns dots, so this constant can't be
// compared with className's result.
const char *kQuery = "com/tarsk/mirel/ledra/RegistryQuery";
// The order is id, instance, version, unique name, location, which differs from the order of the
// checks below.
const char *kQuery5 = "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;)V";

TEST_F(Query, CapturesTheFiveCriteria) {
  // The one-argument constructor leaves the other criteria unset, which must arrive as null
  // strings and instance 0.
  Vesk_query *q = getVeskQuery(e, make(kQuery, "(Ljava/lang/String;)V", jstr("only.id")));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q->id, "only.id");
  EXPECT_EQ(q->unique_name, nullptr);
  EXPECT_EQ(q->version, nullptr);
  EXPECT_EQ(q->location, nullptr);
  EXPECT_EQ(q->instance, 0);
  freeVeskQuery(q);

  // The two bytes c3 a4 are one character, U+00E4, and must come back as the same two bytes.
  q = getVeskQuery(e, make(kQuery, kQuery5, jstr("i"), -5, jstr("v"), jstr("u\xc3\xa4"), jstr("/l")));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q->id, "i");
  EXPECT_EQ(q->instance, -5);
  EXPECT_STREQ(q->version, "v");
  EXPECT_STREQ(q->unique_name, "u\xc3\xa4");
  EXPECT_STREQ(q->location, "/l");
  freeVeskQuery(q);

  EXPECT_EQ(getVeskQuery(e, nullptr), nullptr);
  // Releasing null must be allowed, since getVeskQuery returns null for a null query.
  freeVeskQuery(nullptr);
  EXPECT_FALSE(e->ExceptionCheck());
  EXPECT_EQ(vesk_double_call_count(), 0u) << "a query never reaches the registry's record operations";
}

TEST_F(Query, FromAComponentTakesItsIdentity) {
  ComponentFields s;
  s.id = "comp";
  s.uniqueName = "un";
  s.version = "3";
  s.location = "/x";
  s.instance = 9;
  Vesk_query *q = getVeskQueryFromRegistryComponent(e, component(s));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q->id, "comp");
  EXPECT_STREQ(q->unique_name, "un");
  EXPECT_STREQ(q->version, "3");
  EXPECT_STREQ(q->location, "/x");
  EXPECT_EQ(q->instance, 9);
  freeVeskQuery(q);
  EXPECT_EQ(getVeskQueryFromRegistryComponent(e, nullptr), nullptr);

  // A subclass's own private fields of the same names are not the ones read.
  jobject shadowing = make("ledratest/ShadowingComponent", "(Ljava/lang/String;I)V", jstr("comp"), jint(2));
  ASSERT_NE(shadowing, nullptr);
  q = getVeskQueryFromRegistryComponent(e, shadowing);
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q->id, "comp");
  EXPECT_STREQ(q->version, "1.0");
  EXPECT_EQ(q->instance, 2);
  freeVeskQuery(q);
}

TEST_F(Query, PublishesBackThroughTheFiveArgumentConstructor) {
  // The struct is on the stack, so its three strings are freed singly at the end instead of
  // through freeVeskQuery. The null location must reach the managed object as null.
  Vesk_query q{};
  q.id = strdup("i");
  q.unique_name = strdup("u");
  q.version = strdup("v");
  q.instance = -3;
  q.location = nullptr;
  jobject o = getRegQuery(e, &q);
  ASSERT_NE(o, nullptr);
  ASSERT_FALSE(e->ExceptionCheck());
  EXPECT_EQ(className(o), "com.tarsk.mirel.ledra.RegistryQuery");
  EXPECT_EQ(getStr(o, "id"), std::optional<std::string>("i"));
  EXPECT_EQ(getStr(o, "uniqueName"), std::optional<std::string>("u"));
  EXPECT_EQ(getStr(o, "version"), std::optional<std::string>("v"));
  EXPECT_EQ(getStr(o, "location"), std::nullopt);
  EXPECT_EQ(getInt(o, "instance"), -3);
  // Publication only reads.
  EXPECT_STREQ(q.id, "i");
  free(q.id);
  free(q.unique_name);
  free(q.version);
  EXPECT_EQ(getRegQuery(e, nullptr), nullptr);
}

}  // namespace
