/*
 * Carries calls between C++ and Java over JNI and starts or adopts the process's JVM. A call goes
 * from a JavaObject or JavaClass handle into Invoke, which builds a JNI signature from the
 * arguments, finds the method id through a cache shared by all threads, converts the arguments and
 * hands back the result; a pending Java exception becomes a C++ JavaException. Env gives each
 * thread its JNIEnv, starts the VM on first need and remembers the result in a thread-local. In
 * the other direction, Prepare registers two native functions through which Java posts player
 * messages and writes log lines. Class path entries and options have to be added before the VM
 * runs.
 */
#include "engine/JavaBridge.h"

#include <dlfcn.h>
#include <unistd.h>

#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "engine/EngineLog.h"
#include "engine/Player.h"
#include "text/TextCodec.h"

namespace fs = std::filesystem;

namespace {

// These are the bits that Java reflection's getModifiers returns; a public static member has both,
// 0x9.
constexpr jint kModifierPublic = 0x1;
constexpr jint kModifierStatic = 0x8;

// Classes and members the bridge itself needs, looked up once when the VM is taken into use.
struct Known {
  // The class references are global, so threads other than the one that ran Prepare can use them
  // too.
  jclass classClass = nullptr;
  jmethodID classGetName = nullptr;
  jmethodID classGetField = nullptr;
  jmethodID classIsPrimitive = nullptr;
  jmethodID classIsArray = nullptr;
  jmethodID fieldGetModifiers = nullptr;
  jmethodID fieldGetType = nullptr;
  jclass methodClass = nullptr;
  jmethodID methodGetModifiers = nullptr;
  jclass throwableClass = nullptr;
  jmethodID throwableGetMessage = nullptr;
  jmethodID throwableGetCause = nullptr;
  jmethodID objectToString = nullptr;
  jclass stringClass = nullptr;
  jclass integerClass = nullptr;
  jmethodID integerValueOf = nullptr;
};

struct State {
  // Env holds this for the whole of a JVM start, so a second thread asking for its environment
  // waits and then finds vm set.
  std::mutex mutex;
  JavaVM* vm = nullptr;
  // Stays false for a VM handed in through UseVM or found already running in the process.
  bool ownsVm = false;
  // A JVM that failed to start cannot be tried again in the same process.
  std::string startFailure;
  std::vector<std::string> classPath;
  std::vector<std::string> options;
  // A start in the background: its thread, the thread that asked for it, and that thread's locale
  // before it was pinned.
  std::mutex startMutex;
  // Joinable means a background start that has not been collected yet; FinishStart moves the
  // thread out, which ends that state.
  std::thread starter;
  std::thread::id startCaller;
  locale_t pinnedLocale = nullptr;
  locale_t callerLocale = nullptr;
  Known known;
  // Member ids stay valid while their class is loaded; each entry keeps its class alive with a global
  // reference. Keyed by name and signature, then told apart by class.
  std::mutex idsMutex;
  // A key is "s " for static or "i " for instance, then name and signature, such as "i size()I".
  // The list under it has one entry for each class that was asked for that method.
  std::unordered_map<std::string, std::vector<std::pair<jclass, jmethodID>>> methods;
  std::unordered_map<std::string, std::vector<std::pair<jclass, jfieldID>>> fields;
};

State& S() {
  static State* state = new State;  // never destroyed: handles may be dropped during exit
  return *state;
}

// Detaches threads that the bridge attached, when they end.
struct ThreadAttachment {
  // Null until this thread first gets its environment; from then on Env returns it without taking
  // a lock.
  JNIEnv* env = nullptr;
  // Set only where the bridge did the attaching. A thread that was attached already, such as one
  // Java created, must not be detached from under its owner.
  bool attachedHere = false;
  ~ThreadAttachment() {
    if (attachedHere && S().vm) S().vm->DetachCurrentThread();
  }
};
thread_local ThreadAttachment attachment;

// Frees every local reference made inside a scope, also when an exception leaves it.
class LocalFrame {
 public:
  // A failed push normally leaves an OutOfMemoryError pending, which ThrowIfPending throws; the
  // second throw covers a failure with nothing pending. As the constructor throws, the destructor
  // does not pop a frame that was never pushed.
  LocalFrame(JNIEnv* env, jint capacity) : _env(env) {
    if (_env->PushLocalFrame(capacity) != 0) {
      JavaBridge::ThrowIfPending(_env);
      throw JavaException("java.lang.OutOfMemoryError", "no room for local references");
    }
  }
  // Popping with null carries no reference out, so a result that must outlive the frame has to be
  // a C++ value or a global reference by then. JNI allows this call while an exception is pending.
  ~LocalFrame() { _env->PopLocalFrame(nullptr); }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;

 private:
  JNIEnv* _env;
};

// JNI's FindClass and signatures want "java/lang/String", while Class.getName and messages use
// "java.lang.String"; this and Dotted convert between the two.
std::string Slashed(std::string name) {
  std::replace(name.begin(), name.end(), '.', '/');
  return name;
}

std::string Dotted(std::string name) {
  std::replace(name.begin(), name.end(), '/', '.');
  return name;
}

// Reads one type starting at i and leaves i just past it, so the caller can read the next one. For
// "[[I" the two brackets recurse down to int and each return adds a pair, giving "int[][]".
std::string ReadableType(const std::string& sig, std::size_t& i) {
  char c = sig[i++];
  switch (c) {
    case 'Z':
      return "boolean";
    case 'B':
      return "byte";
    case 'C':
      return "char";
    case 'S':
      return "short";
    case 'I':
      return "int";
    case 'J':
      return "long";
    case 'F':
      return "float";
    case 'D':
      return "double";
    case 'V':
      return "void";
    case '[':
      return ReadableType(sig, i) + "[]";
    case 'L': {
      // In "Ljava/lang/String;I", i is 1 here and the semicolon is at 17, so 16 characters are
      // taken and i becomes 18, the start of the next type.
      auto semi = sig.find(';', i);
      std::string name = Dotted(sig.substr(i, semi - i));
      i = semi + 1;
      return name;
    }
    default:
      return "?";
  }
}

// "(Ljava/lang/String;I)V" -> "void name(java.lang.String, int)"
std::string ReadableMethod(const std::string& name, const std::string& sig) {
  // Index 0 is the opening parenthesis; after the loop, i stands on the closing one and is moved
  // past it to the return type.
  std::size_t i = 1;
  std::string params;
  while (i < sig.size() && sig[i] != ')') {
    if (!params.empty()) params += ", ";
    params += ReadableType(sig, i);
  }
  ++i;
  std::string result = i < sig.size() ? ReadableType(sig, i) : "void";
  return result + " " + name + "(" + params + ")";
}

// Serves mostly to word error messages, so a failure of its own is cleared and answered with "?"
// instead of replacing the error being reported.
std::string ClassNameOf(JNIEnv* env, jclass cls) {
  auto name = static_cast<jstring>(env->CallObjectMethod(cls, S().known.classGetName));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return "?";
  }
  std::string text = JavaBridge::ToUtf8(env, name);
  env->DeleteLocalRef(name);
  return text;
}

// A class that is not found leaves an exception pending, which is thrown before the null reference
// is used. The returned reference is not released, so the class and the ids taken from it stay
// valid.
jclass Global(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  JavaBridge::ThrowIfPending(env);
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

jmethodID Method(JNIEnv* env, jclass cls, const char* name, const char* sig, bool isStatic = false) {
  jmethodID id = isStatic ? env->GetStaticMethodID(cls, name, sig) : env->GetMethodID(cls, name, sig);
  JavaBridge::ThrowIfPending(env);
  return id;
}

void SendMessageNative(JNIEnv* env, jclass, jstring objectName, jstring methodName, jstring text) {
  try {
    // ThrowNew does not leave the function: the exception only becomes pending and Java sees it on
    // return, hence the return after each one.
    if (!objectName || !methodName) {
      env->ThrowNew(env->FindClass("java/lang/NullPointerException"),
                    "SendMessage needs an object name and a method name");
      return;
    }
    if (!Player::Exists()) {
      env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "SendMessage: no player is running");
      return;
    }
    // Keeps a null from Java apart from an empty text: null leaves the optional empty.
    std::optional<std::string> argument;
    if (text) argument = JavaBridge::ToUtf8(env, text);
    Player::Current().PostMessage(JavaBridge::ToUtf8(env, objectName), JavaBridge::ToUtf8(env, methodName),
                                  std::move(argument));
  } catch (const std::exception& e) {
    // A C++ exception must not unwind through Java frames.
    if (!env->ExceptionCheck()) env->ThrowNew(env->FindClass("java/lang/RuntimeException"), e.what());
  }
}

void NativeLog(JNIEnv* env, jclass, jint level, jstring text) {
  try {
    std::string line = text ? JavaBridge::ToUtf8(env, text) : std::string("null");
    // Level 2 and above is an error, 1 a warning, and 0 or anything below is information.
    EngineLog::Write(level >= 2 ? LogLevel::Error : level == 1 ? LogLevel::Warning : LogLevel::Info, line);
  } catch (const std::exception& e) {
    // An exception already pending is the one Java should see, and ThrowNew may not be called on
    // top of it.
    if (!env->ExceptionCheck()) env->ThrowNew(env->FindClass("java/lang/RuntimeException"), e.what());
  }
}

// Looks up what the bridge needs and registers the engine's native methods. Called with the VM fresh.
void Prepare(JNIEnv* env) {
  // The order matters: ThrowIfPending takes a set throwableGetMessage as the sign that it may ask
  // for class names too, so classGetName must be looked up before it. A failure earlier than that
  // is reported as a bare java.lang.Throwable.
  Known& k = S().known;
  k.classClass = Global(env, "java/lang/Class");
  k.classGetName = Method(env, k.classClass, "getName", "()Ljava/lang/String;");
  k.classGetField = Method(env, k.classClass, "getField", "(Ljava/lang/String;)Ljava/lang/reflect/Field;");
  k.classIsPrimitive = Method(env, k.classClass, "isPrimitive", "()Z");
  k.classIsArray = Method(env, k.classClass, "isArray", "()Z");
  jclass fieldClass = Global(env, "java/lang/reflect/Field");
  k.fieldGetModifiers = Method(env, fieldClass, "getModifiers", "()I");
  k.fieldGetType = Method(env, fieldClass, "getType", "()Ljava/lang/Class;");
  k.methodClass = Global(env, "java/lang/reflect/Method");
  k.methodGetModifiers = Method(env, k.methodClass, "getModifiers", "()I");
  k.throwableClass = Global(env, "java/lang/Throwable");
  k.throwableGetMessage = Method(env, k.throwableClass, "getMessage", "()Ljava/lang/String;");
  k.throwableGetCause = Method(env, k.throwableClass, "getCause", "()Ljava/lang/Throwable;");
  jclass objectClass = Global(env, "java/lang/Object");
  k.objectToString = Method(env, objectClass, "toString", "()Ljava/lang/String;");
  k.stringClass = Global(env, "java/lang/String");
  k.integerClass = Global(env, "java/lang/Integer");
  k.integerValueOf = Method(env, k.integerClass, "valueOf", "(I)Ljava/lang/Integer;", true);

  jclass player = env->FindClass(JavaBridge::PlayerClass);
  // A missing player class is not fatal: calls from C++ into Java still work, and only the
  // Java-to-engine direction is lost.
  if (!player) {
    env->ExceptionClear();
    EngineLog::Warning(std::string("Java bridge: player class ") + Dotted(JavaBridge::PlayerClass) +
                       " not found; native messages cannot reach the engine");
    return;
  }
  // Names and signatures must match the static native methods declared in the player class
  // exactly, or RegisterNatives fails with NoSuchMethodError. The count passed below must match
  // this table.
  static const JNINativeMethod natives[] = {
      {const_cast<char*>("SendMessage"),
       const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"),
       reinterpret_cast<void*>(&SendMessageNative)},
      {const_cast<char*>("NativeLog"), const_cast<char*>("(ILjava/lang/String;)V"),
       reinterpret_cast<void*>(&NativeLog)},
  };
  env->RegisterNatives(player, natives, 2);
  JavaBridge::ThrowIfPending(env);
  // Reports the first activity wanted to send while the class was initialising go out now.
  if (jmethodID ready = env->GetStaticMethodID(player, "nativesRegistered", "()V")) {
    env->CallStaticVoidMethod(player, ready);
  } else {
    // The method is optional; a player class without it leaves a NoSuchMethodError, which is
    // dropped here.
    env->ExceptionClear();
  }
  env->DeleteLocalRef(player);
  // Surfaces an exception thrown by nativesRegistered itself. DeleteLocalRef may run before this,
  // as JNI permits it while an exception is pending.
  JavaBridge::ThrowIfPending(env);
}

std::optional<fs::path> FindJar() {
  std::vector<fs::path> dirs;
  Dl_info info{};
  // dladdr maps the address of Env back to the library or executable that contains it, so a jar
  // lying beside that binary is found first, wherever it is installed.
  if (dladdr(reinterpret_cast<void*>(&JavaBridge::Env), &info) && info.dli_fname)
    dirs.push_back(fs::absolute(info.dli_fname).parent_path());
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // For an executable /opt/app/bin/host this adds /opt/app/bin and /opt/app/lib.
    dirs.push_back(exe.parent_path());
    dirs.push_back(exe.parent_path().parent_path() / "lib");
  }
  for (const auto& dir : dirs) {
    fs::path jar = dir / JavaBridge::PlayerJarName;
    // The form taking an error code does not throw, so a folder that cannot be examined is passed
    // over and the search goes on.
    if (fs::exists(jar, ec)) return jar;
  }
  return std::nullopt;
}

void StartDesktopVm() {
  // The caller holds the state's mutex. On success the calling thread is attached and its
  // environment is in attachment.env, where Env picks it up.
  State& s = S();
  std::string classPath = JavaBridge::ClassPath();
  std::vector<std::string> options = {"-Djava.class.path=" + classPath,
                                      // The host keeps its own handling of SIGINT, SIGTERM and SIGQUIT.
                                      "-Xrs", "-Xss1m"};
  // The text is split at white space, so "-Xmx256m -ea" gives two options and a single option
  // cannot contain a space.
  if (const char* extra = std::getenv("VORPEL_JVM_OPTIONS")) {
    std::istringstream words(extra);
    for (std::string w; words >> w;) options.push_back(w);
  }
  options.insert(options.end(), s.options.begin(), s.options.end());
  // The raw entries point into the strings of options, which therefore must not be changed or
  // moved until the VM has been created.
  std::vector<JavaVMOption> raw(options.size());
  for (std::size_t i = 0; i < options.size(); ++i) raw[i].optionString = options[i].data();
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(raw.size());
  args.options = raw.data();
  // An option the JVM does not know makes the start fail instead of being ignored.
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  // The JVM sets the process's C locale from the environment as it starts; under a comma locale the
  // host's log lines, JSON, preferences and numbers would follow it. Only the player-facing text uses
  // the user's number format, and it asks for it explicitly.
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  jint rc = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
  // The name was copied into a std::string first because a later setlocale call may overwrite the
  // buffer the earlier one returned.
  std::setlocale(LC_ALL, locale.c_str());
  if (rc == JNI_EEXIST) {
    // Someone else in the process made the one VM it may have; share it.
    jsize count = 0;
    if (JNI_GetCreatedJavaVMs(&vm, 1, &count) != JNI_OK || count < 1)
      throw std::runtime_error("Java bridge: a JVM exists but cannot be reached");
    s.vm = vm;
    s.vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    attachment.attachedHere = true;
  } else if (rc != JNI_OK) {
    throw std::runtime_error("Java bridge: the JVM did not start (JNI error " + std::to_string(rc) +
                             "), class path " + classPath);
  } else {
    s.vm = vm;
    s.ownsVm = true;
  }
  // Set before Prepare, which runs Java code that may call back into the bridge on this thread:
  // Env then returns at once and does not try to lock the mutex this thread already holds.
  attachment.env = env;
  Prepare(env);
}

}  // namespace

// The text is "class: message", or the class name alone when there is no message. The base class
// is built before the members, so className is read there before it is moved into _className.
JavaException::JavaException(std::string className, const std::string& message)
    : std::runtime_error(message.empty() ? className : className + ": " + message),
      _className(std::move(className)),
      _message(message) {}

// ---- arguments

JavaArg::JavaArg(const char* text) : _kind(Kind::String) {
  // A null pointer leaves the text absent and reaches Java as null; "" reaches it as an empty
  // string.
  if (text) _text = std::string(text);
}
JavaArg::JavaArg(std::string text) : _kind(Kind::String), _text(std::move(text)) {}
JavaArg::JavaArg(std::optional<std::string> text) : _kind(Kind::String), _text(std::move(text)) {}
JavaArg::JavaArg(std::nullopt_t) : _kind(Kind::String) {}
JavaArg::JavaArg(std::int32_t value) : _kind(Kind::Int), _integer(value) {}
JavaArg::JavaArg(std::vector<std::string> texts) : _kind(Kind::StringArray), _texts(std::move(texts)) {}
JavaArg::JavaArg(std::vector<std::int32_t> values) : _kind(Kind::IntArray), _ints(std::move(values)) {}
// Borrows the object's reference, so the handle must outlive the call. The signature names the
// parameter type as the Java method declares it, not the object's own class, because JNI matches
// signatures exactly.
JavaArg::JavaArg(const JavaObject& object, std::string typeSignature)
    : _kind(Kind::Object), _object(object.Get()), _objectSignature(std::move(typeSignature)) {}

// For a parameter declared Integer: a plain int gives the signature "I", which does not match such
// a method. Boxed(5) gives "Ljava/lang/Integer;", and Invoke makes the object with
// Integer.valueOf.
JavaArg JavaArg::Boxed(std::int32_t value) {
  JavaArg a;
  a._kind = Kind::Integer;
  a._integer = value;
  return a;
}
JavaArg JavaArg::Bool(bool value) {
  JavaArg a;
  a._kind = Kind::Bool;
  a._integer = value ? 1 : 0;
  return a;
}
JavaArg JavaArg::Long(std::int64_t value) {
  JavaArg a;
  a._kind = Kind::Long;
  a._integer = value;
  return a;
}
JavaArg JavaArg::Double(double value) {
  JavaArg a;
  a._kind = Kind::Double;
  a._real = value;
  return a;
}

// The view points at a literal or at this argument's own _objectSignature, so it must not be used
// after the argument is gone.
std::string_view JavaArg::Signature() const {
  switch (_kind) {
    case Kind::String:
      return "Ljava/lang/String;";
    case Kind::Int:
      return "I";
    case Kind::Integer:
      return "Ljava/lang/Integer;";
    case Kind::Bool:
      return "Z";
    case Kind::Long:
      return "J";
    case Kind::Double:
      return "D";
    case Kind::StringArray:
      return "[Ljava/lang/String;";
    case Kind::IntArray:
      return "[I";
    case Kind::Object:
      return _objectSignature;
  }
  return "";
}

// ---- handles

JavaObject JavaObject::AdoptLocal(JNIEnv* env, jobject local) {
  // Takes over the local reference: it is deleted here and the caller must not use it again. A
  // null gives a null handle.
  JavaObject o;
  if (local) {
    o._ref = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
  }
  return o;
}

JavaObject::JavaObject(const JavaObject& other) {
  // Makes a second global reference to the same Java object, so each handle frees its own.
  if (other._ref) _ref = JavaBridge::Env()->NewGlobalRef(other._ref);
}

JavaObject& JavaObject::operator=(const JavaObject& other) {
  if (this != &other) {
    // Copying before swapping leaves this handle unchanged if getting the environment throws; the
    // old reference is freed when copy goes out of scope.
    JavaObject copy(other);
    std::swap(_ref, copy._ref);
  }
  return *this;
}

JavaObject::JavaObject(JavaObject&& other) noexcept : _ref(other._ref) { other._ref = nullptr; }

JavaObject& JavaObject::operator=(JavaObject&& other) noexcept {
  // The old reference moves into other and is released when that handle is destroyed or gives it
  // away, not at this point.
  std::swap(_ref, other._ref);
  return *this;
}

JavaObject::~JavaObject() {
  if (_ref && S().vm) {
    // The cached environment is enough here and avoids the locks in Env. DeleteGlobalRef is
    // allowed while a Java exception is pending, so handles can be dropped during unwinding.
    if (attachment.env) {
      attachment.env->DeleteGlobalRef(_ref);
      return;
    }
    // Dropped on a thread the JVM has not seen: attach it the usual way, so that it is detached again
    // when it ends.
    try {
      JavaBridge::Env()->DeleteGlobalRef(_ref);
    } catch (const std::exception&) {
      // No environment to free it in: the reference stays until the process ends.
    }
  }
}

void JavaObject::Call(const std::string& method, std::span<const JavaArg> args) const {
  // The return type is part of the signature, so this finds only methods declared void; one that
  // returns a value counts as missing even if the caller does not want the value.
  JavaBridge::Invoke(_ref, false, method, args, 'V');
}

std::optional<std::string> JavaObject::CallString(const std::string& method, JavaArgs args) const {
  // An absent result means Java returned null, which is distinct from an empty string.
  return JavaBridge::Invoke(_ref, false, method, std::span(args.begin(), args.size()), 'S').s;
}

std::int32_t JavaObject::CallInt(const std::string& method, JavaArgs args) const {
  return JavaBridge::Invoke(_ref, false, method, std::span(args.begin(), args.size()), 'I').i;
}

bool JavaObject::CallBool(const std::string& method, JavaArgs args) const {
  return JavaBridge::Invoke(_ref, false, method, std::span(args.begin(), args.size()), 'Z').z == JNI_TRUE;
}

std::string JavaObject::ClassName() const {
  if (!_ref) throw JavaException("java.lang.NullPointerException", "no class of a null object");
  JNIEnv* env = JavaBridge::Env();
  LocalFrame frame(env, 4);
  // This is the object's runtime class, which may be a subclass of the type the caller knows it
  // by. The frame frees the local class reference.
  return ClassNameOf(env, env->GetObjectClass(_ref));
}

JavaClass::JavaClass(const std::string& name) {
  JNIEnv* env = JavaBridge::Env();
  // Looked up on every native call: no allocation once the buffer has grown.
  thread_local std::string slashed;
  slashed.assign(name);
  std::replace(slashed.begin(), slashed.end(), '.', '/');
  // Accepts dotted and slashed names alike. If the class is missing, the exception is thrown
  // before _ref is set.
  jclass local = env->FindClass(slashed.c_str());
  JavaBridge::ThrowIfPending(env);
  _ref = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
}

JavaObject JavaClass::GetStaticObject(const std::string& field) const {
  return JavaBridge::ReadStaticObject(static_cast<jclass>(_ref), field);
}

std::string JavaClass::Name() const {
  JNIEnv* env = JavaBridge::Env();
  return ClassNameOf(env, static_cast<jclass>(_ref));
}

void JavaClass::CallStatic(const std::string& method, JavaArgs args) const {
  JavaBridge::Invoke(_ref, true, method, std::span(args.begin(), args.size()), 'V');
}

std::optional<std::string> JavaClass::CallStaticString(const std::string& method, JavaArgs args) const {
  return JavaBridge::Invoke(_ref, true, method, std::span(args.begin(), args.size()), 'S').s;
}

std::int32_t JavaClass::CallStaticInt(const std::string& method, JavaArgs args) const {
  return JavaBridge::Invoke(_ref, true, method, std::span(args.begin(), args.size()), 'I').i;
}

// ---- the bridge

JNIEnv* JavaBridge::Env() {
  if (attachment.env) return attachment.env;
  // Has to come before the mutex is taken: the background thread needs that mutex for its own
  // start, so joining it while holding the lock would never end.
  FinishStart();
  State& s = S();
  {
    std::lock_guard lock(s.mutex);
    if (!s.vm) {
      if (!s.startFailure.empty()) throw std::runtime_error(s.startFailure);
      try {
        StartDesktopVm();
      } catch (const std::exception& e) {
        // Remembered only when no VM came up; later calls then report the same text without
        // another attempt.
        if (!s.vm) s.startFailure = e.what();
        throw;
      }
      return attachment.env;
    }
  }
  JNIEnv* env = nullptr;
  // A thread that Java already knows gets its environment here, and attachedHere stays false so
  // that it is left attached.
  jint rc = s.vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  if (rc == JNI_EDETACHED) {
    // Attached as a daemon, so that a JVM shutting down does not wait for this thread.
    if (s.vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) != JNI_OK)
      throw std::runtime_error("Java bridge: cannot attach this thread to the JVM");
    attachment.attachedHere = true;
  } else if (rc != JNI_OK) {
    throw std::runtime_error("Java bridge: no JNI environment for this thread");
  }
  attachment.env = env;
  return env;
}

bool JavaBridge::Started() {
  // Waits while a start is under way, because Env holds the mutex throughout it.
  std::lock_guard lock(S().mutex);
  return S().vm != nullptr;
}

void JavaBridge::StartInBackground() {
  State& s = S();
  {
    std::lock_guard lock(s.mutex);
    if (s.vm || !s.startFailure.empty()) return;
  }
  std::lock_guard lock(s.startMutex);
  // One background start at a time; a finished one still counts until FinishStart has collected
  // it.
  if (s.starter.joinable()) return;
  // The JVM sets the process's C locale while it starts; this thread's numbers must not follow it.
  s.pinnedLocale = duplocale(LC_GLOBAL_LOCALE);
  // uselocale affects the calling thread only. The value it returns is what FinishStart puts back,
  // so the thread that asked for the start should be the one to come back through Env.
  if (s.pinnedLocale) s.callerLocale = uselocale(s.pinnedLocale);
  // Must be set before the thread starts. The starter's own Env call goes through FinishStart,
  // which waits for startMutex, sees a different caller and returns instead of joining itself.
  s.startCaller = std::this_thread::get_id();
  s.starter = std::thread([] {
    try {
      Env();
    } catch (const std::exception&) {
      // Kept as the start failure; the first call reports it.
    }
    // The JVM stays; this thread does not.
    if (attachment.env && S().vm) S().vm->DetachCurrentThread();
    // Clearing both fields keeps the thread-local destructor from detaching the thread a second
    // time.
    attachment.env = nullptr;
    attachment.attachedHere = false;
  });
}

void JavaBridge::FinishStart() {
  State& s = S();
  std::thread starter;
  locale_t pinned = nullptr, previous = nullptr;
  {
    std::lock_guard lock(s.startMutex);
    // Only the thread that asked may collect the start, since the saved locale belongs to it.
    // Others return here and wait for the VM on the mutex in Env.
    if (!s.starter.joinable() || s.startCaller != std::this_thread::get_id()) return;
    starter = std::move(s.starter);
    pinned = std::exchange(s.pinnedLocale, nullptr);
    previous = std::exchange(s.callerLocale, nullptr);
    s.startCaller = {};
  }
  // Joined after startMutex is released, because the starter may still be waiting for that lock in
  // its own FinishStart.
  starter.join();
  if (pinned) {
    // The pinned locale must be out of use before it is freed.
    uselocale(previous);
    freelocale(pinned);
  }
}

void JavaBridge::UseVM(JavaVM* vm) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (s.vm) throw std::logic_error("Java bridge: a VM is already in use");
  s.vm = vm;
  JNIEnv* env = nullptr;
  // A thread the VM does not know yet is attached here and marked, so that it is detached when it
  // ends.
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
    vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    attachment.attachedHere = true;
  }
  attachment.env = env;
  Prepare(env);
}

void JavaBridge::AddClassPath(const std::string& entry) {
  std::lock_guard lock(S().mutex);
  // The JVM reads its class path once, at creation. During a background start this call waits for
  // the mutex and then throws if the VM came up.
  if (S().vm) throw std::logic_error("Java bridge: the class path is fixed once the JVM runs");
  S().classPath.push_back(entry);
}

void JavaBridge::AddOption(const std::string& option) {
  std::lock_guard lock(S().mutex);
  if (S().vm) throw std::logic_error("Java bridge: JVM options are fixed once the JVM runs");
  S().options.push_back(option);
}

std::string JavaBridge::ClassPath() {
  std::vector<std::string> entries;
  // The variable replaces the search for the jar but not the added entries: with the variable
  // "a.jar" and "b.jar" added, the result is "a.jar:b.jar". An empty variable counts as unset. No
  // lock is taken here because StartDesktopVm calls this with the mutex held.
  if (const char* configured = std::getenv("VORPEL_JAVA_CLASSPATH"); configured && *configured) {
    entries.emplace_back(configured);
  } else if (auto jar = FindJar()) {
    entries.push_back(jar->string());
  }
  entries.insert(entries.end(), S().classPath.begin(), S().classPath.end());
  std::string joined;
  for (const auto& e : entries) {
    if (!joined.empty()) joined += ':';
    joined += e;
  }
  return joined;
}

void JavaBridge::ThrowIfPending(JNIEnv* env) {
  if (!env->ExceptionCheck()) return;
  jthrowable error = env->ExceptionOccurred();
  // Cleared before anything else, since the JNI calls below may not be made while an exception is
  // pending.
  env->ExceptionClear();
  std::string className = "java.lang.Throwable";
  std::string message;
  const Known& k = S().known;
  // Null while Prepare is still looking up its first members; the class and message cannot be
  // asked for then, and the general name stands.
  if (k.throwableGetMessage) {
    jclass cls = env->GetObjectClass(error);
    className = ClassNameOf(env, cls);
    env->DeleteLocalRef(cls);
    auto text = static_cast<jstring>(env->CallObjectMethod(error, k.throwableGetMessage));
    // getMessage can be overridden and may itself throw; that second exception is dropped so that
    // the first is the one reported.
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
    } else if (text) {
      message = ToUtf8(env, text);
      env->DeleteLocalRef(text);
    }
    // Wrappers such as ExceptionInInitializerError carry their text in the cause.
    if (message.empty()) {
      jobject cause = env->CallObjectMethod(error, k.throwableGetCause);
      if (env->ExceptionCheck()) {
        env->ExceptionClear();
      } else if (cause) {
        // An ExceptionInInitializerError without text, caused by an IllegalStateException with the
        // message "x", is thus reported as "caused by java.lang.IllegalStateException: x".
        auto causeText = static_cast<jstring>(env->CallObjectMethod(cause, k.objectToString));
        if (env->ExceptionCheck()) {
          env->ExceptionClear();
        } else if (causeText) {
          message = "caused by " + ToUtf8(env, causeText);
          env->DeleteLocalRef(causeText);
        }
        env->DeleteLocalRef(cause);
      }
    }
  }
  // Freed by hand because on a native thread no returning Java frame would do it.
  env->DeleteLocalRef(error);
  throw JavaException(className, message);
}

jstring JavaBridge::NewString(JNIEnv* env, const std::string& utf8) {
  // ASCII without NUL reads the same in JNI's modified UTF-8, so it needs no conversion.
  if (TextCodec::IsAscii(utf8) && utf8.find('\0') == std::string::npos) {
    jstring s = env->NewStringUTF(utf8.c_str());
    ThrowIfPending(env);
    return s;
  }
  // JNI's modified UTF-8 differs from UTF-8 for NUL and for characters beyond U+FFFF, so such text
  // goes over as UTF-16. U+1F600 is four bytes in UTF-8 and becomes a surrogate pair, so the
  // length passed is 2.
  std::u16string text = TextCodec::Utf8ToUtf16(utf8);
  jstring s = env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
  ThrowIfPending(env);
  return s;
}

std::string JavaBridge::ToUtf8(JNIEnv* env, jstring text) {
  // The text must not be null. The length counts UTF-16 units, and GetStringRegion copies them
  // into our own buffer, so there is nothing to release afterwards.
  jsize length = env->GetStringLength(text);
  std::u16string units(static_cast<std::size_t>(length), u'\0');
  env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(units.data()));
  return TextCodec::Utf16ToUtf8(units);
}

namespace {

jmethodID LookupMethod(JNIEnv* env, jclass cls, const std::string& name, const std::string& reusedSig,
                       bool isStatic) {
  State& s = S();
  {
    // A buffer kept per thread, so that a cached lookup need not allocate once it has grown.
    thread_local std::string probe;
    probe.assign(isStatic ? "s " : "i ").append(name).append(reusedSig);
    std::lock_guard lock(s.idsMutex);
    if (auto it = s.methods.find(probe); it != s.methods.end())
      for (const auto& [known, id] : it->second)
        if (env->IsSameObject(known, cls)) return id;
  }
  // The JVM reads a name up to its first NUL: such a name would find a method of another name.
  if (name.find('\0') != std::string::npos)
    throw JavaException("java.lang.NoSuchMethodError", "no method is named " + TextCodec::Excerpt(name) + " (it holds a NUL)");
  // Java runs from here on (a static initialiser, reflection) and may call back into the bridge,
  // which reuses the thread's buffers: keep copies.
  const std::string sig = reusedSig;
  // Must be put together exactly as the probe above, or stored ids would not be found again.
  const std::string key = (isStatic ? "s " : "i ") + name + sig;
  jmethodID id = isStatic ? env->GetStaticMethodID(cls, name.c_str(), sig.c_str())
                          : env->GetMethodID(cls, name.c_str(), sig.c_str());
  bool found = id != nullptr && !env->ExceptionCheck();
  if (env->ExceptionCheck()) {
    // NoSuchMethodError is the answer for a wrong shape; anything else (a failing static
    // initialiser) is passed on as it is.
    jthrowable error = env->ExceptionOccurred();
    env->ExceptionClear();
    jclass noSuchMethod = env->FindClass("java/lang/NoSuchMethodError");
    bool isLookupFailure = noSuchMethod && env->IsInstanceOf(error, noSuchMethod);
    env->DeleteLocalRef(noSuchMethod);
    if (!isLookupFailure) {
      // Made pending again so that ThrowIfPending can turn it into a JavaException with its class
      // and message.
      env->Throw(error);
      env->DeleteLocalRef(error);
      JavaBridge::ThrowIfPending(env);
    }
    env->DeleteLocalRef(error);
  }
  if (found) {
    // Only public methods are offered, as on a device.
    jobject reflected = env->ToReflectedMethod(cls, id, isStatic ? JNI_TRUE : JNI_FALSE);
    JavaBridge::ThrowIfPending(env);
    jint modifiers = env->CallIntMethod(reflected, s.known.methodGetModifiers);
    env->DeleteLocalRef(reflected);
    JavaBridge::ThrowIfPending(env);
    // GetMethodID also finds private and protected methods, so visibility is checked separately; a
    // method that is not public is reported just like one that does not exist.
    found = (modifiers & kModifierPublic) != 0;
  }
  if (!found)
    throw JavaException("java.lang.NoSuchMethodError", "no public " + std::string(isStatic ? "static " : "") +
                                                           "method " + ReadableMethod(name, sig) + " in " +
                                                           ClassNameOf(env, cls));
  // The lock was not held while Java ran, as Java may call back in here. Two threads can therefore
  // both miss and add the same id twice; the search takes the first.
  std::lock_guard lock(s.idsMutex);
  s.methods[key].emplace_back(static_cast<jclass>(env->NewGlobalRef(cls)), id);
  return id;
}

jfieldID LookupStaticField(JNIEnv* env, jclass cls, const std::string& name) {
  State& s = S();
  {
    // Keyed by name alone, as the caller does not give the field's type; the class comparison
    // tells equal names apart.
    std::lock_guard lock(s.idsMutex);
    if (auto it = s.fields.find(name); it != s.fields.end())
      for (const auto& [known, id] : it->second)
        if (env->IsSameObject(known, cls)) return id;
  }
  const Known& k = s.known;
  LocalFrame frame(env, 8);
  // Public fields only, inherited ones included; the declared type gives the signature.
  jobject field = env->CallObjectMethod(cls, k.classGetField, JavaBridge::NewString(env, name));
  JavaBridge::ThrowIfPending(env);
  jint modifiers = env->CallIntMethod(field, k.fieldGetModifiers);
  JavaBridge::ThrowIfPending(env);
  jobject type = env->CallObjectMethod(field, k.fieldGetType);
  JavaBridge::ThrowIfPending(env);
  bool primitive = env->CallBooleanMethod(type, k.classIsPrimitive) == JNI_TRUE;
  JavaBridge::ThrowIfPending(env);
  bool array = env->CallBooleanMethod(type, k.classIsArray) == JNI_TRUE;
  JavaBridge::ThrowIfPending(env);
  // The value is read as an object, so an instance field or a primitive such as a static int is
  // refused. A field that does not exist has already failed in getField.
  if (!(modifiers & kModifierStatic) || primitive)
    throw JavaException("java.lang.NoSuchFieldError",
                        ClassNameOf(env, cls) + "." + name + " is not a static field of an object type");
  std::string typeName = Slashed(ClassNameOf(env, static_cast<jclass>(type)));
  // Class.getName gives arrays in descriptor form: "[Ljava.lang.String;" needs only its dots
  // changed, while "java.lang.String" has to become "Ljava/lang/String;".
  std::string sig = array ? typeName : "L" + typeName + ";";
  // Unlike an id from reflection, this one runs the class's static initialiser first.
  jfieldID id = env->GetStaticFieldID(cls, name.c_str(), sig.c_str());
  JavaBridge::ThrowIfPending(env);
  std::lock_guard lock(s.idsMutex);
  // The cache holds its own reference to the class, because the caller's handle may be dropped
  // while the entry stays.
  s.fields[name].emplace_back(static_cast<jclass>(env->NewGlobalRef(cls)), id);
  return id;
}

}  // namespace

JavaObject JavaBridge::ReadStaticObject(jclass cls, const std::string& field) {
  JNIEnv* env = Env();
  if (!cls) throw JavaException("java.lang.NullPointerException", "no class to read " + field + " from");
  jfieldID id = LookupStaticField(env, cls, field);
  jobject value = env->GetStaticObjectField(cls, id);
  ThrowIfPending(env);
  // A field holding null gives a null handle, not an error.
  return JavaObject::AdoptLocal(env, value);
}

JavaBridge::Result JavaBridge::Invoke(jobject target, bool isStatic, const std::string& method,
                                      std::span<const JavaArg> args, char returns) {
  JNIEnv* env = Env();
  if (!target)
    throw JavaException("java.lang.NullPointerException", "cannot call " + method + " on a null object");
  // Reused: a call's signature and key are needed only until its method is found.
  thread_local std::string sig;
  sig.assign(1, '(');
  for (const auto& a : args) sig += a.Signature();
  sig += ')';
  // S is the bridge's own letter for a string; in a JNI signature it would mean short. A text and
  // an int argument with S give "(Ljava/lang/String;I)Ljava/lang/String;".
  if (returns == 'S') {
    sig += "Ljava/lang/String;";
  } else {
    sig += returns;
  }

  // Eight references for the call itself and two for each argument, as a string array needs the
  // array and the current element at once; three arguments make 14.
  LocalFrame frame(env, static_cast<jint>(8 + 2 * args.size()));
  // For an instance this is the runtime class, so ids are cached per concrete class and inherited
  // methods are found through it.
  auto cls = isStatic ? static_cast<jclass>(target) : env->GetObjectClass(target);
  jmethodID id = LookupMethod(env, cls, method, sig, isStatic);

  jvalue few[8];
  std::vector<jvalue> many;
  jvalue* values = few;
  // Up to eight arguments fit in the stack array; the ninth moves them all to the vector.
  if (args.size() > std::size(few)) {
    many.resize(args.size());
    values = many.data();
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const JavaArg& a = args[i];
    jvalue& v = values[i];
    switch (a._kind) {
      case JavaArg::Kind::String:
        v.l = a._text ? NewString(env, *a._text) : nullptr;
        break;
      case JavaArg::Kind::Int:
        v.i = static_cast<jint>(a._integer);
        break;
      case JavaArg::Kind::Integer:
        v.l = env->CallStaticObjectMethod(S().known.integerClass, S().known.integerValueOf,
                                          static_cast<jint>(a._integer));
        ThrowIfPending(env);
        break;
      case JavaArg::Kind::Bool:
        v.z = a._integer ? JNI_TRUE : JNI_FALSE;
        break;
      case JavaArg::Kind::Long:
        v.j = static_cast<jlong>(a._integer);
        break;
      case JavaArg::Kind::Double:
        v.d = a._real;
        break;
      case JavaArg::Kind::StringArray: {
        jobjectArray array =
            env->NewObjectArray(static_cast<jsize>(a._texts.size()), S().known.stringClass, nullptr);
        ThrowIfPending(env);
        for (std::size_t j = 0; j < a._texts.size(); ++j) {
          jstring element = NewString(env, a._texts[j]);
          env->SetObjectArrayElement(array, static_cast<jsize>(j), element);
          // Freed inside the loop so that a long array does not pile up references beyond the
          // frame's capacity.
          env->DeleteLocalRef(element);
        }
        v.l = array;
        break;
      }
      case JavaArg::Kind::IntArray: {
        jintArray array = env->NewIntArray(static_cast<jsize>(a._ints.size()));
        ThrowIfPending(env);
        env->SetIntArrayRegion(array, 0, static_cast<jsize>(a._ints.size()),
                               reinterpret_cast<const jint*>(a._ints.data()));
        v.l = array;
        break;
      }
      case JavaArg::Kind::Object:
        // Still the caller's reference; the frame does not free it.
        v.l = a._object;
        break;
    }
  }

  Result result;
  switch (returns) {
    case 'V':
      isStatic ? env->CallStaticVoidMethodA(cls, id, values) : env->CallVoidMethodA(target, id, values);
      break;
    case 'I':
      result.i = isStatic ? env->CallStaticIntMethodA(cls, id, values)
                          : env->CallIntMethodA(target, id, values);
      break;
    case 'Z':
      result.z = isStatic ? env->CallStaticBooleanMethodA(cls, id, values)
                          : env->CallBooleanMethodA(target, id, values);
      break;
    case 'S': {
      jobject text = isStatic ? env->CallStaticObjectMethodA(cls, id, values)
                              : env->CallObjectMethodA(target, id, values);
      // Checked before the text is looked at: after an exception the returned reference means
      // nothing, and reading it would make JNI calls with the exception pending.
      ThrowIfPending(env);
      if (text) result.s = ToUtf8(env, static_cast<jstring>(text));
      break;
    }
    default:
      throw std::logic_error("Java bridge: unsupported return type");
  }
  // For the void, int and boolean calls this is the check for an exception; if there is one, the
  // value stored in result is discarded.
  ThrowIfPending(env);
  return result;
}
