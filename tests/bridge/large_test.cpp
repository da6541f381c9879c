// Large inputs under checked JNI: the bridge must release its local
// references as it goes, or the JVM warns that a native frame outgrew its
// capacity. The JVM's output is read here and passed on, so the warning
// fails the test both here and through the suite's output check.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"

using namespace bt;

namespace {

constexpr int kLarge = 10000;

class Large : public BridgeTest {};

// Runs fn, passes on what the JVM printed meanwhile, and fails on a warning.
template <class F>
void expectNoJvmWarning(F fn) {
  std::string out = captureStdout(fn);
  fputs(out.c_str(), stdout);
  fflush(stdout);
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out.substr(0, 2000);
}

jclass apiClass(jobject api) { return env()->GetObjectClass(api); }

TEST_F(Large, RegisterFromManagedCodeWithTenThousandElementVectors) {
  jobject api = make("com/tarsk/mirel/ledra/LedraAPI", "()V");
  jobject c = callStatic("ledratest/Fixtures", "big", "(I)Lcom/tarsk/mirel/ledra/RegistryComponent;", kLarge);
  ASSERT_NE(c, nullptr);
  struct Sizes {
    size_t versions = 0, required = 0, children = 0, data = 0;
  } sizes;
  vesk_double_set_hook(
      [](const char *, Vesk_component *a, Vesk_component *, void *ctx) {
        auto *s = static_cast<Sizes *>(ctx);
        s->versions = vesk_double_list_size(a->backward_compatible);
        s->required = vesk_double_list_size(a->required);
        s->children = vesk_double_list_size(a->children);
        s->data = vesk_double_list_size(a->app_data);
      },
      &sizes);
  vesk_double_set_status(31);
  jmethodID reg = e->GetMethodID(apiClass(api), "n_register", "(Lcom/tarsk/mirel/ledra/RegistryComponent;)I");
  jint status = 0;
  expectNoJvmWarning([&] { status = e->CallIntMethod(api, reg, c); });
  ASSERT_FALSE(e->ExceptionCheck());
  EXPECT_EQ(status, 31);
  EXPECT_EQ(sizes.versions, size_t(kLarge));
  EXPECT_EQ(sizes.required, size_t(kLarge));
  EXPECT_EQ(sizes.children, size_t(kLarge));
  EXPECT_EQ(sizes.data, size_t(kLarge));
  // Written back: fresh Vectors of the same length.
  for (const char *f : {"backwardCompatable", "required", "children", "appData"}) {
    SCOPED_TRACE(f);
    jobject v = getObj(c, f, "Ljava/util/Vector;");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(vecSize(v), kLarge);
  }
  EXPECT_EQ(toString(vecAt(getObj(c, "required", "Ljava/util/Vector;"), kLarge - 1)),
            "req9999#9999 (r9999)");
  expectNoLeaks();
}

TEST_F(Large, GetAllFromManagedCodeWithTenThousandComponents) {
  std::vector<Vesk_component *> records;
  for (int i = 0; i < kLarge; ++i) {
    Vesk_component *r = vesk_create_component(strdup(("id" + std::to_string(i)).c_str()));
    r->component_type = i % 4;
    r->unique_name = strdup("u");
    records.push_back(r);
  }
  records.push_back(nullptr);
  vesk_double_set_component_array(records.data());
  jobject api = make("com/tarsk/mirel/ledra/LedraAPI", "()V");
  jmethodID all = e->GetMethodID(apiClass(api), "n_getAll", "()[Lcom/tarsk/mirel/ledra/RegistryComponent;");
  jobjectArray got = nullptr;
  expectNoJvmWarning([&] { got = static_cast<jobjectArray>(e->CallObjectMethod(api, all)); });
  ASSERT_FALSE(e->ExceptionCheck());
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(e->GetArrayLength(got), kLarge);
  jobject last = e->GetObjectArrayElement(got, kLarge - 1);
  EXPECT_EQ(className(last), "com.tarsk.mirel.ledra.RegistryComponent");
  EXPECT_EQ(getStr(last, "id"), std::optional<std::string>("id9999"));
  EXPECT_EQ(className(e->GetObjectArrayElement(got, kLarge - 2)), "com.tarsk.mirel.ledra.SoftwareElement");
  records.pop_back();
  for (auto *r : records) vesk_free_component(r);
  expectNoLeaks();
}

// Called straight from native code inside a frame of the size the JVM
// guarantees a native method.
TEST_F(Large, DirectCaptureAndPublicationOfTenThousandInOneSmallFrame) {
  jobject many = callStatic("ledratest/Fixtures", "many", "(I)Ljava/util/Vector;", kLarge);
  jobject big = callStatic("ledratest/Fixtures", "big", "(I)Lcom/tarsk/mirel/ledra/RegistryComponent;", kLarge);
  Vesk_component **arr = nullptr;
  Vesk_component *rec = nullptr;
  jobject published = nullptr;
  expectNoJvmWarning([&] {
    ASSERT_EQ(e->PushLocalFrame(16), 0);
    arr = getVeskComponentArray(e, many);
    rec = getVeskComponent(e, big);
    published = e->PopLocalFrame(getRegistryComponentVectorFromArray(e, arr));
  });
  ASSERT_FALSE(e->ExceptionCheck());
  ASSERT_NE(arr, nullptr);
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(vecSize(published), kLarge);
  int n = 0;
  while (arr[n]) ++n;
  EXPECT_EQ(n, kLarge);
  EXPECT_STREQ(arr[kLarge - 1]->id, "id9999");
  for (int i = 0; i < n; ++i) vesk_free_component(arr[i]);
  free(arr);
  EXPECT_EQ(vesk_double_list_size(rec->app_data), size_t(kLarge));
  vesk_free_component(rec);
  expectNoLeaks();
}

}  // namespace
