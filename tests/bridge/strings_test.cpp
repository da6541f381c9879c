// String copies and the two raise helpers, plus the check that the bridge
// really talks to the double in this process.

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"

using namespace bt;

namespace {

using Bytes = std::vector<unsigned char>;

class Strings : public BridgeTest {};

TEST_F(Strings, BridgeResolvesTheRegistryLibraryToTheDouble) {
  void *h = dlopen("libvesk.so.1", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr) << "libvesk.so.1 is not loaded";
  EXPECT_NE(dlsym(h, "vesk_double_reset"), nullptr) << "the loaded libvesk.so.1 is not the double";
  Dl_info info{};
  ASSERT_NE(dladdr(dlsym(h, "vesk_register"), &info), 0);
  char *loaded = realpath(info.dli_fname, nullptr);
  char *dir = realpath(LEDRA_DOUBLE_DIR, nullptr);
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(std::string(loaded).rfind(std::string(dir) + "/", 0), 0u) << loaded;
  free(loaded);
  free(dir);
  dlclose(h);
  // And the bridge's own calls land in it.
  Java_com_tarsk_mirel_ledra_LedraAPI_n_1setAlternateRoot(e, nullptr, jstr("/r"));
  ASSERT_NE(lastCall("vesk_set_alternate_root"), nullptr);
  EXPECT_STREQ(lastCall("vesk_set_alternate_root")->str[0], "/r");
}

struct CopyCase {
  const char *name;
  std::u16string text;
  Bytes expected;
};

TEST_F(Strings, CopiesAreModifiedUtf8ByteForByte) {
  const CopyCase cases[] = {
      {"ascii", u"abc", {'a', 'b', 'c'}},
      {"empty", u"", {}},
      {"U+0000 becomes C0 80", std::u16string(u"a\0b", 3), {'a', 0xC0, 0x80, 'b'}},
      {"BMP", u"\u00e4\u20ac", {0xC3, 0xA4, 0xE2, 0x82, 0xAC}},
      {"supplementary: two 3-byte halves", u"\U0001F600", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LocalFrame frame;
    jstring s = jstr16(c.text);
    char *copy = getStringFromJString(e, s);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(bytes(copy), c.expected);
    EXPECT_EQ(copy[c.expected.size()], '\0');
    free(copy);  // a block of its own, from malloc
    e->DeleteLocalRef(s);
  }
  EXPECT_EQ(getStringFromJString(e, nullptr), nullptr);
  EXPECT_FALSE(e->ExceptionCheck());
}

TEST_F(Strings, ObjectStringDistinguishesNullValueFromMissingField) {
  jobject c = component({});
  jclass k = e->GetObjectClass(c);

  setStr(c, "vendor", "acme");
  char *v = getObjectString(e, c, k, "vendor");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "acme");
  free(v);

  // A String field holding null: null, nothing raised.
  EXPECT_EQ(getObjectString(e, c, k, "location"), nullptr);
  EXPECT_FALSE(e->ExceptionCheck());

  // A null object, class or name from a C caller: null, nothing raised.
  EXPECT_EQ(getObjectString(e, nullptr, k, "vendor"), nullptr);
  EXPECT_EQ(getObjectString(e, c, nullptr, "vendor"), nullptr);
  EXPECT_EQ(getObjectString(e, c, k, nullptr), nullptr);
  EXPECT_FALSE(e->ExceptionCheck());

  // Absent, or declared with another type: null with NoSuchFieldException("").
  for (const char *missing : {"noSuchField", "instance"}) {
    SCOPED_TRACE(missing);
    LocalFrame frame;
    EXPECT_EQ(getObjectString(e, c, k, missing), nullptr);
    auto t = takeException();
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->cls, "java.lang.NoSuchFieldException");
    ASSERT_TRUE(t->msg.has_value()) << "message must be \"\", not null";
    EXPECT_EQ(*t->msg, "");
  }
}

TEST_F(Strings, RaiseHelpersLeaveTheirExceptionWithAnEmptyMessage) {
  struct {
    void (*raise)(JNIEnv *);
    const char *cls;
  } cases[] = {{throwNoSuchMethodException, "java.lang.NoSuchMethodException"},
               {throwNoSuchFieldException, "java.lang.NoSuchFieldException"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.cls);
    LocalFrame frame;
    c.raise(e);
    auto t = takeException();
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->cls, c.cls);
    ASSERT_TRUE(t->msg.has_value());
    EXPECT_EQ(*t->msg, "");

    // Called right after a failed lookup: the lookup's error is replaced.
    jclass k = cls("java/lang/Object");
    EXPECT_EQ(e->GetMethodID(k, "noSuchMethod", "()V"), nullptr);
    ASSERT_TRUE(e->ExceptionCheck());
    c.raise(e);
    t = takeException();
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->cls, c.cls);
  }
}

TEST_F(Strings, DbgReturnsItsArgument) {
  int x = 0;
  EXPECT_EQ(dbg(&x), &x);
  EXPECT_EQ(dbg(nullptr), nullptr);
}

}  // namespace
