#pragma once

#include <string>

#include "engine/JavaBridge.h"

// The fixture classes join the class path before the test process's one JVM starts.
inline const bool jniFixtureOnClassPath = [] {
  JavaBridge::AddClassPath(JNI_FIXTURE_JAR);
  return true;
}();

inline JavaClass Shapes() { return JavaClass("org.vorpel.fixture.Shapes"); }

// Which overload of the fixture ran last, and with what.
inline std::string LastShape() {
  JavaObject last = Shapes().GetStaticObject("last");
  return last ? last.CallString("toString").value_or("") : "";
}
