#pragma once

#include <jni.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The engine's Java bridge over JNI: class handles by name, static object fields, and methods called
// by name with an argument list whose element kinds select the Java parameter list.
//
// On the desktop the bridge embeds a JVM, started on first use, whose class path holds the player jar
// (see JavaBridge::ClassPath). On a device the app's VM is handed in with JavaBridge::UseVM.
//
// Handles own global references, so they may be kept, copied and dropped freely; temporaries made
// during a call are freed before it returns, so any number of calls leaves nothing behind.

// A Java exception (or a lookup failure, which Java raises as NoSuchMethodError and the like)
// surfaced in C++. what() is the Java exception's text: "java.lang.NoSuchMethodError: ...".
class JavaException : public std::runtime_error {
 public:
  JavaException(std::string className, const std::string& message);
  const std::string& ClassName() const { return _className; }
  const std::string& Message() const { return _message; }

 private:
  std::string _className;
  std::string _message;
};

class JavaObject;

// One argument of a call. Its kind decides the parameter type the call looks for:
//   text (possibly absent)      -> String (an absent text is passed as null)
//   std::int32_t                -> int (primitive)
//   JavaArg::Boxed(n)           -> Integer
//   JavaArg::Bool / Long / Double -> boolean / long / double
//   vector of texts             -> String[]
//   vector of std::int32_t      -> int[]
//   JavaObject                  -> the object's declared type, given with the handle (Object by default)
class JavaArg {
 public:
  enum class Kind { String, Int, Integer, Bool, Long, Double, StringArray, IntArray, Object };

  JavaArg(const char* text);
  JavaArg(std::string text);
  JavaArg(std::optional<std::string> text);
  JavaArg(std::nullopt_t);
  JavaArg(std::int32_t value);
  JavaArg(std::vector<std::string> texts);
  JavaArg(std::vector<std::int32_t> values);
  JavaArg(const JavaObject& object, std::string typeSignature = "Ljava/lang/Object;");

  static JavaArg Boxed(std::int32_t value);
  static JavaArg Bool(bool value);
  static JavaArg Long(std::int64_t value);
  static JavaArg Double(double value);

  Kind GetKind() const { return _kind; }
  // The JNI type signature this argument selects, e.g. "I" or "[Ljava/lang/String;".
  std::string_view Signature() const;

 private:
  friend class JavaBridge;
  JavaArg() = default;
  Kind _kind = Kind::String;
  std::optional<std::string> _text;
  std::int64_t _integer = 0;
  double _real = 0.0;
  std::vector<std::string> _texts;
  std::vector<std::int32_t> _ints;
  jobject _object = nullptr;  // borrowed from the JavaObject, which outlives the call
  std::string _objectSignature;
};

using JavaArgs = std::initializer_list<JavaArg>;

// A handle to a Java object; empty for null.
class JavaObject {
 public:
  JavaObject() = default;
  // Takes a local reference made on this thread, keeps a global one and frees the local one.
  static JavaObject AdoptLocal(JNIEnv* env, jobject local);
  JavaObject(const JavaObject& other);
  JavaObject& operator=(const JavaObject& other);
  JavaObject(JavaObject&& other) noexcept;
  JavaObject& operator=(JavaObject&& other) noexcept;
  ~JavaObject();

  bool IsNull() const { return _ref == nullptr; }
  explicit operator bool() const { return _ref != nullptr; }
  jobject Get() const { return _ref; }

  // Public instance methods, by name; the arguments' kinds select the overload.
  void Call(const std::string& method, std::span<const JavaArg> args = {}) const;
  void Call(const std::string& method, JavaArgs args) const { Call(method, std::span(args.begin(), args.size())); }
  // A method returning String (absent for null), int, boolean.
  std::optional<std::string> CallString(const std::string& method, JavaArgs args = {}) const;
  std::int32_t CallInt(const std::string& method, JavaArgs args = {}) const;
  bool CallBool(const std::string& method, JavaArgs args = {}) const;

  // The fully qualified name of the object's class ("java.lang.String").
  std::string ClassName() const;

 protected:
  jobject _ref = nullptr;
};

// A handle to a Java class, by its fully qualified name ("org.example.Player" or "org/example/Player").
class JavaClass : public JavaObject {
 public:
  explicit JavaClass(const std::string& name);

  // Its fully qualified name, dotted.
  std::string Name() const;
  // A public static field of an object type; empty for null.
  JavaObject GetStaticObject(const std::string& field) const;
  // Public static methods, by name.
  void CallStatic(const std::string& method, JavaArgs args = {}) const;
  std::optional<std::string> CallStaticString(const std::string& method, JavaArgs args = {}) const;
  std::int32_t CallStaticInt(const std::string& method, JavaArgs args = {}) const;
};

class JavaBridge {
 public:
  // The environment of the calling thread, attaching it when needed; starts the desktop JVM on the
  // first call when no VM was handed in.
  static JNIEnv* Env();
  static bool Started();

  // Desktop: starts the JVM on a thread of its own and returns at once, so that the first call finds
  // it running, or waits only for the rest of its start. A start that fails is reported by that call,
  // as if it had started the JVM itself. Until then (or FinishStart) the calling thread keeps the C
  // locale it has now, whatever the JVM's start does to the process's meanwhile. Nothing when a VM is
  // there already.
  static void StartInBackground();
  // On the thread that called StartInBackground: waits for that start to end. Due before the process
  // exits and before the player goes (the start may post native messages to it).
  static void FinishStart();

  // Device: the app's VM (from JNI_OnLoad). The engine's native methods are registered on the player
  // class when it can be found.
  static void UseVM(JavaVM* vm);

  // Desktop, before the JVM starts: extra class path entries and JVM options ("-Xmx64m").
  static void AddClassPath(const std::string& entry);
  static void AddOption(const std::string& option);
  // The class path the desktop JVM starts with: VORPEL_JAVA_CLASSPATH if set, else the player jar
  // found beside the engine library (or the executable), then every added entry.
  static std::string ClassPath();

  // The player class whose native methods the engine provides:
  //   static void SendMessage(String objectName, String methodName, String text)
  //     queues a native message for the running player (text may be null);
  //   static void NativeLog(int level, String text)  (0 info, 1 warning, 2 error)
  static constexpr const char* PlayerClass = "org/vorpel/player/VorpelPlayer";
  static constexpr const char* PlayerJarName = "vorpel-player.jar";

  // Used by handles: one call of a method, static or not, returning one of 'V', 'I', 'Z' or 'S' (String).
  struct Result {
    jint i = 0;
    jboolean z = JNI_FALSE;
    std::optional<std::string> s;
  };
  static Result Invoke(jobject target, bool isStatic, const std::string& method, std::span<const JavaArg> args,
                       char returns);
  static JavaObject ReadStaticObject(jclass cls, const std::string& field);
  // Raises the pending Java exception, if any, as JavaException (clearing it on the Java side).
  static void ThrowIfPending(JNIEnv* env);

  // Proper UTF-8 in and out (JNI's own "UTF" is a modified form that breaks on characters outside the
  // basic plane and on NUL).
  static jstring NewString(JNIEnv* env, const std::string& utf8);
  static std::string ToUtf8(JNIEnv* env, jstring text);
};
