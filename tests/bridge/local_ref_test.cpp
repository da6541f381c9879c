// The bridge's scoped local reference: every way it lets go of a reference
// (scope, reset, move) deletes exactly the one it held, so a long loop in a
// small frame stays within the frame; release hands the reference on.

#include <cstdio>
#include <string>
#include <utility>

#include "jni_support.h"
#include "support.h"

using namespace bt;
using ledra::Local;

namespace {

class LocalRef : public BridgeTest {};

jobject fresh(JNIEnv *e) { return e->NewStringUTF("x"); }

TEST_F(LocalRef, ResetMoveAndScopeKeepALongLoopInASmallFrame) {
  std::string out = captureStdout([&] {
    ASSERT_EQ(e->PushLocalFrame(16), 0);
    for (int i = 0; i < 5000; ++i) {
      Local<jobject> a(e, fresh(e));
      a.reset(fresh(e));  // the first is deleted here
      Local<jobject> b(std::move(a));
      EXPECT_EQ(a.get(), nullptr) << "a moved-from Local still holds its reference";
      Local<jobject> c(e, fresh(e));
      c = std::move(b);  // c's own reference is deleted, b's taken over
      EXPECT_EQ(b.get(), nullptr);
      EXPECT_EQ(e->GetObjectRefType(c.get()), JNILocalRefType);
      c.reset(c.get());  // resetting to the same reference keeps it
      EXPECT_EQ(e->GetObjectRefType(c.get()), JNILocalRefType);
    }
    e->PopLocalFrame(nullptr);
  });
  fputs(out.c_str(), stdout);
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out.substr(0, 2000);
}

TEST_F(LocalRef, ReleaseHandsTheReferenceOnUndeleted) {
  jobject kept = nullptr;
  {
    Local<jobject> a(e, fresh(e));
    kept = a.release();
    EXPECT_EQ(a.get(), nullptr);
  }
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(e->GetObjectRefType(kept), JNILocalRefType);
  EXPECT_EQ(str(static_cast<jstring>(kept)), std::optional<std::string>("x"));
  e->DeleteLocalRef(kept);
}

}  // namespace
