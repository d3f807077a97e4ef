/*
 * Checks calls from C++ into Java: choosing an overload by argument kinds, reading static fields,
 * carrying text, turning Java exceptions into JavaException, and releasing references. The Java
 * fixture records which overload ran and with what, and LastShape reads that record back through
 * the same bridge. The tests share one JVM, so what a Java class holds can outlast a test. The
 * reference tests therefore put their calls between track and untrack before they count survivors.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JniTestSetup.h"

namespace {

// One call and the record it must leave: the parameter list of the overload that ran, then the
// values it received.
struct ShapeCase {
  const char* name;
  std::vector<JavaArg> args;
  const char* ran;
};

TEST(JavaBridge, ArgumentKindsSelectTheParameterList) {
  std::vector<ShapeCase> cases = {
      {"none", {}, "take()"},
      {"one string", {"a"}, "take(String) a"},
      {"null string", {std::nullopt}, "take(String) null"},
      {"two strings", {"a", std::string("b")}, "take(String, String) a b"},
      {"string array and int array",
       {std::vector<std::string>{"p", "q", "r"}, std::vector<std::int32_t>{1, 2, 3}},
       "take(String[], int[]) [p, q, r] [1, 2, 3]"},
      {"empty arrays", {std::vector<std::string>{}, std::vector<std::int32_t>{}}, "take(String[], int[]) [] []"},
      {"primitive int", {"s", 7}, "take(String, int) s 7"},
      {"boxed int", {"s", JavaArg::Boxed(-7)}, "take(String, Integer) s -7"},
      {"int alone", {2147483647}, "take(int) 2147483647"},
      {"boolean, long, double",
       {JavaArg::Bool(true), JavaArg::Long(1LL << 40), JavaArg::Double(0.5)},
       "take(boolean, long, double) true 1099511627776 0.5"},
  };
  JavaClass shapes = Shapes();
  JavaObject instance = shapes.GetStaticObject("instance");
  // The object rows are added here because they need a live Java object, which the literal table
  // above cannot hold.
  cases.push_back({"object", {JavaArg(instance)}, "take(Object) Shapes"});
  // The kind on the C++ side picks the overload, not the value: a null object still selects
  // take(Object), as a null string selects take(String).
  cases.push_back({"null object", {JavaArg(JavaObject())}, "take(Object) null"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shapes.CallStatic("take");  // a known overload first, so a stale result cannot pass
    // 'V' is JNI's code for a void result. It belongs to the signature that is looked up, so a
    // wrong code would find no method.
    JavaBridge::Invoke(shapes.Get(), true, "take", c.args, 'V');
    EXPECT_EQ(LastShape(), c.ran);
  }
}

TEST(JavaBridge, InstanceMethodsAndObjectArguments) {
  JavaObject instance = Shapes().GetStaticObject("instance");
  ASSERT_FALSE(instance.IsNull());
  EXPECT_EQ(instance.ClassName(), "org.vorpel.fixture.Shapes");
  instance.Call("member", {"on the instance"});
  EXPECT_EQ(LastShape(), "member(String) on the instance");
  // A static method is not an instance method and the reverse.
  EXPECT_THROW(instance.Call("take", {"a"}), JavaException);
  EXPECT_THROW(Shapes().CallStatic("member", {"a"}), JavaException);
}

TEST(JavaBridge, AShapeJavaDoesNotOfferFailsAsNoSuchMethod) {
  JavaClass shapes = Shapes();
  struct Wrong {
    const char* name;
    std::vector<JavaArg> args;
    const char* method;
  };
  // Lookup is exact. A plain 5 asks for a parameter of type int and is not boxed to fit Integer,
  // and a private method is reported just like one that does not exist.
  const std::vector<Wrong> wrong = {
      {"primitive where only a boxed int is taken", {5}, "onlyBoxed"},
      {"three strings", {"a", "b", "c"}, "take"},
      {"unknown name", {}, "noSuchMethod"},
      {"private method", {}, "secret"},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.name);
    try {
      JavaBridge::Invoke(shapes.Get(), true, w.method, w.args, 'V');
      ADD_FAILURE() << "the call went through";
    } catch (const JavaException& e) {
      EXPECT_EQ(e.ClassName(), "java.lang.NoSuchMethodError");
      // The text must name the method, since the class name alone does not tell which call failed.
      EXPECT_NE(std::string(e.what()).find(w.method), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(std::string(JavaException("java.lang.NoSuchMethodError", "x").what()), "java.lang.NoSuchMethodError: x");
  // The boxed form does reach it.
  shapes.CallStatic("onlyBoxed", {JavaArg::Boxed(5)});
  EXPECT_EQ(LastShape(), "onlyBoxed(Integer) 5");
}

TEST(JavaBridge, AnExceptionRaisedInJavaReachesTheCallerWithItsText) {
  JavaClass shapes = Shapes();
  try {
    shapes.CallStatic("fail", {"boom: 失败"});
    FAIL() << "no exception";
  } catch (const JavaException& e) {
    EXPECT_EQ(e.ClassName(), "java.lang.IllegalStateException");
    EXPECT_EQ(e.Message(), "boom: 失败");
    EXPECT_STREQ(e.what(), "java.lang.IllegalStateException: boom: 失败");
  }
  // Nothing stays pending: the next call works.
  EXPECT_EQ(shapes.CallStaticInt("length", {"four"}), 4);
}

TEST(JavaBridge, StaticFields) {
  JavaClass shapes = Shapes();
  EXPECT_EQ(shapes.GetStaticObject("greeting").CallString("toString"), "héllo, 世界");
  EXPECT_TRUE(shapes.GetStaticObject("nothing").IsNull());

  // Runs f, checks the Java class of the exception and returns its text for closer checks. It uses
  // ADD_FAILURE because FAIL returns without a value, which a lambda that returns a string does
  // not allow.
  auto failsWith = [](auto&& f, const std::string& javaClass) -> std::string {
    try {
      f();
      ADD_FAILURE() << "no exception, expected " << javaClass;
    } catch (const JavaException& e) {
      EXPECT_EQ(e.ClassName(), javaClass) << e.what();
      return e.what();
    }
    return "";
  };
  failsWith([&] { shapes.GetStaticObject("missing"); }, "java.lang.NoSuchFieldException");
  // An unknown name gives NoSuchFieldException, but a field that exists and is primitive or not
  // static gives NoSuchFieldError. Code that tells the cases apart depends on this difference.
  failsWith([&] { shapes.GetStaticObject("primitiveCount"); }, "java.lang.NoSuchFieldError");
  failsWith([&] { shapes.GetStaticObject("notStatic"); }, "java.lang.NoSuchFieldError");
  failsWith([] { JavaClass("org.vorpel.fixture.NoSuchClass"); }, "java.lang.NoClassDefFoundError");
  // The wrapper has no text of its own: the reason comes from its cause.
  EXPECT_EQ(failsWith([] { JavaClass("org.vorpel.fixture.BrokenInit").GetStaticObject("value"); },
                      "java.lang.ExceptionInInitializerError"),
            "java.lang.ExceptionInInitializerError: caused by java.lang.IllegalStateException: broken on purpose");
  // A default JavaObject holds null, and calling through it raises an exception that C++ can
  // catch.
  failsWith([] { JavaObject().Call("anything"); }, "java.lang.NullPointerException");
}

TEST(JavaBridge, TextCrossesInBothDirectionsAsUtf8) {
  JavaClass shapes = Shapes();
  // The length 10 is needed for the text with a NUL inside: 3 + 1 + 6 bytes. Without it the string
  // would end at the NUL.
  const std::vector<std::string> texts = {"", "plain", "更新失败!", "emoji 🂡 card", std::string("nul\0inside", 10),
                                          "full-width，comma"};
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(shapes.CallStaticString("echo", {t}), t);
  }
  // Outside the basic plane is one surrogate pair in Java, not two garbled 3-byte halves.
  EXPECT_EQ(shapes.CallStaticString("codeUnits", {"🂡"}), "d83c dca1");
  // Malformed UTF-8 becomes U+FFFD instead of failing or crashing the JVM.
  EXPECT_EQ(shapes.CallStaticString("codeUnits", {std::string("a\xff" "b\xe4\xb8")}), "0061 fffd 0062 fffd");
  // Null comes back as an absent value, distinct from the empty string in the list above.
  EXPECT_EQ(shapes.CallStaticString("echo", {std::nullopt}), std::nullopt);
}

TEST(JavaBridge, ThousandsOfCallsKeepNoReferences) {
  JavaClass shapes = Shapes();
  shapes.CallStatic("track");
  // Each round creates handles, a copy and argument strings that must all be let go by its end. No
  // native method returns to Java here, which is when JNI would free local references, so the
  // bridge has to drop them itself.
  for (int i = 0; i < 5000; ++i) {
    JavaClass cls("org.vorpel.fixture.Shapes");
    JavaObject tracked = cls.GetStaticObject("tracked");
    JavaObject copy = tracked;
    cls.CallStatic("keepWeakly", {"static #" + std::to_string(i)});
    JavaObject instance = cls.GetStaticObject("instance");
    instance.Call("touch", {"instance #" + std::to_string(i)});
    cls.CallStatic("take", {std::vector<std::string>{"x", "y"}, std::vector<std::int32_t>{1}});
    ASSERT_EQ(cls.CallStaticString("echo", {"e"}), "e");
  }
  shapes.CallStatic("untrack");
  // 5000 strings from the static calls, 5000 from the instance calls and the one tracked object.
  EXPECT_EQ(shapes.CallStaticInt("seenCount"), 10001);
  // Every argument string and the tracked object are collectable once Java lets go of them.
  EXPECT_EQ(shapes.CallStaticInt("survivors"), 0);
}

TEST(JavaBridge, OtherThreadsAreAttachedAndLetGoOfWhatTheyHeld) {
  JavaClass shapes = Shapes();
  shapes.CallStatic("track");
  // Held by pointer so that the worker can destroy the handle at a moment of its own choosing.
  auto held = std::make_unique<JavaObject>(shapes.GetStaticObject("tracked"));
  std::optional<std::string> echoed;
  std::thread worker([&] {
    echoed = JavaClass("org.vorpel.fixture.Shapes").CallStaticString("echo", {"from a worker"});
    JavaObject copy = *held;
    held.reset();  // the main thread's handle, dropped here
  });
  // The join must come before echoed is read and before untrack, as the worker uses both echoed
  // and held until it ends.
  worker.join();
  EXPECT_EQ(echoed, "from a worker");
  shapes.CallStatic("untrack");
  EXPECT_EQ(shapes.CallStaticInt("survivors"), 0);
}

TEST(JavaBridge, ThePlayerJarIsFoundBesideTheEngineUnlessTheClassPathIsSet) {
  ::unsetenv("VORPEL_JAVA_CLASSPATH");
  std::string found = JavaBridge::ClassPath();
  std::string jar = found.substr(0, found.find(':'));
  EXPECT_TRUE(jar.ends_with(JavaBridge::PlayerJarName)) << found;
  EXPECT_TRUE(std::filesystem::exists(jar)) << jar;
  // The fixture jar was added while static objects were initialized, and it must follow the player
  // jar instead of replacing it.
  EXPECT_NE(found.find(JNI_FIXTURE_JAR), std::string::npos) << "added entries kept: " << found;

  ::setenv("VORPEL_JAVA_CLASSPATH", "/opt/player/other.jar", 1);
  // ClassPath reads the variable at the time of the call. The result is stored so that the
  // variable can be cleared before the checks, whatever their outcome.
  std::string configured = JavaBridge::ClassPath();
  ::unsetenv("VORPEL_JAVA_CLASSPATH");
  EXPECT_EQ(configured.substr(0, configured.find(':')), "/opt/player/other.jar");
  EXPECT_EQ(configured.find(JavaBridge::PlayerJarName), std::string::npos) << configured;
}

}  // namespace
