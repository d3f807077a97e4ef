# A layer (or a subsystem) is one shared library built from every source file in its folders.
# Globbing keeps adding a class to adding its two files.
function(vorpel_layer name)
  cmake_parse_arguments(L "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS L_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} SHARED ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE vorpel_warnings)
  else()
    # Header-only until its first source file lands.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# One GoogleTest executable per test folder, registered with CTest.
function(vorpel_test_folder name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock vorpel_warnings)
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    # Emulated under its script's name, so that a death test's child starts through the emulator too.
    vorpel_runnable(script ${name})
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR};-0;${script}")
  endif()
  include(GoogleTest)
  # Tests that start the desktop JVM carry the label "jvm": the arm64 build runs them natively only.
  set(jvm_filter)
  foreach(suite IN LISTS VORPEL_JVM_SUITES)
    string(APPEND jvm_filter "${suite}.*:${suite}/*:")
  endforeach()
  gtest_discover_tests(${name} TEST_FILTER "-${jvm_filter}" DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  gtest_discover_tests(${name} TEST_FILTER "${jvm_filter}" DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS jvm)
endfunction()

# The GoogleTest suites whose tests start the desktop JVM (directly, or through a boot or an update run
# that makes native calls). Under qemu-user an arm64 JVM cannot be relied on to start, so the arm64
# build runs these natively only (scripts/test.d/arm64.sh); a suite left out here still runs emulated.
set(VORPEL_JVM_SUITES
  JavaBridge JvmStart NativeMessage
  NativeCalls NativeReports AnalyticsTest NewPlayerLaunches ReportsToBridge
  UpdateRunTest UpdateCommandTest
  Boot GameLoad LoadingUI Orientation RunCommand)
