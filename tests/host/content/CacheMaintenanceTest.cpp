// The cache routines, package teardown and the play modes other than host mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assets/AssetPackageManager.h"
#include "assets/EditorSimulation.h"
#include "assets/ResourcePackage.h"
#include "tests/host/content/HotUpdateManagerTestAccess.h"
#include "tests/host/content/UpdateRunFixture.h"

using namespace vorpel_test;

namespace {

// Steps the run until the routine stops, with a limit of 20 so that a stuck one fails the caller's
// assertion. True means that it ended, not that it succeeded: the test without a package gets true
// as well as an error line, so callers check the log or the files too.
bool RunRoutine(UpdateRun& run, Routine routine) {
  auto handle = run.Manager().StartRoutine(std::move(routine));
  return run.StepUntil([&] { return !handle.IsRunning(); }, 20);
}

TEST_F(UpdateRunTest, ClearingUnusedFilesKeepsTheActiveVersionAndDropsTheRest) {
  CompleteFirstUpdate();
  source.Put("HotUpdate.dll", PatternBytes(20000, 3) + std::string(20001, 'v'));  // compressible: it gets a compressed form
  auto v2 = source.Publish(serverRoot, "v2");
  UpdateRun run(Options());
  ASSERT_TRUE(run.RunToEnd());
  ASSERT_EQ(run.GameVersion(), "v2");

  // Partial transfers left by an interrupted run: those of the kept version's files, in any form,
  // stay to be resumed; the rest go.
  const auto found = FindFiles(data, v2.files.front().name);
  ASSERT_EQ(found.size(), 1u);
  const std::filesystem::path temp = found.front().parent_path().parent_path() / "temp";
  std::vector<std::string> keptTemps, droppedTemps = {"stray", v2.files.front().name};
  for (const auto& file : v2.files) {
    keptTemps.push_back(file.name + ".part");
    if (file.compressed) keptTemps.push_back(file.compressed->name + ".part");
    for (const auto& patch : file.patches) keptTemps.push_back(patch.name + ".part");
  }
  ASSERT_GT(keptTemps.size(), v2.files.size());  // some form besides the plain files
  for (const auto& file : manifest.files)
    if (!v2.FindFile(file.name)) droppedTemps.push_back(file.name + ".part");
  for (const auto& name : keptTemps) WriteFile(temp / name, "partial");
  for (const auto& name : droppedTemps) WriteFile(temp / name, "partial");
  // A file set aside as damaged is content of no version.
  const std::filesystem::path damaged = temp.parent_path() / "damaged" / v2.files.front().name;
  WriteFile(damaged, "set aside");

  ASSERT_TRUE(RunRoutine(run, HotUpdateManagerTestAccess::ClearPackageUnusedCacheFiles(run.Manager())));
  for (const auto& file : v2.files) EXPECT_EQ(FindFiles(data, file.name).size(), 1u) << file.name;
  for (const auto& file : manifest.files)
    if (!v2.FindFile(file.name)) {
      EXPECT_TRUE(FindFiles(data, file.name).empty()) << file.name;
    }
  for (const auto& name : keptTemps) EXPECT_TRUE(std::filesystem::exists(temp / name)) << name;
  for (const auto& name : droppedTemps) EXPECT_FALSE(std::filesystem::exists(temp / name)) << name;
  EXPECT_FALSE(std::filesystem::exists(damaged));
  EXPECT_TRUE(run.Log().Lines(LogLevel::Error).empty());
}

TEST_F(UpdateRunTest, ClearingAllFilesMakesTheNextRunFetchEverythingAgain) {
  {
    UpdateRun run(Options());
    ASSERT_TRUE(run.RunToEnd());
    const auto found = FindFiles(data, manifest.files.front().name);
    ASSERT_EQ(found.size(), 1u);
    const std::filesystem::path damaged = found.front().parent_path().parent_path() / "damaged" / "set-aside.bundle";
    WriteFile(damaged, "set aside");
    ASSERT_TRUE(RunRoutine(run, HotUpdateManagerTestAccess::ClearPackageAllCacheFiles(run.Manager())));
    for (const auto& file : manifest.files) EXPECT_TRUE(FindFiles(data, file.name).empty()) << file.name;
    EXPECT_FALSE(std::filesystem::exists(damaged));
  }
  server->ClearRequests();
  UpdateRun run(Options());
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.hasUpdate, true);
  for (const auto& file : manifest.files) EXPECT_EQ(server->RequestsFor(file.name).size(), 1u) << file.name;
}

TEST_F(UpdateRunTest, DestroyedPackageIsRemovedAndANewRunStartsAFreshOne) {
  UpdateRun run(Options());
  ASSERT_TRUE(run.RunToEnd());
  auto first = run.package;
  ASSERT_TRUE(first);

  ASSERT_TRUE(RunRoutine(run, run.Manager().DestroyPackage()));
  EXPECT_TRUE(run.Log().Has(LogLevel::Info, "移除成功！"));
  EXPECT_EQ(AssetPackageManager::FindPackage(HotUpdateManager::AssetBundlePackage), nullptr);

  run.successCalls = 0;
  run.Start();
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.successCalls, 1);
  // Destroying the package leaves its downloaded files in place, so the fresh package finds
  // nothing to update.
  EXPECT_EQ(run.hasUpdate, false);
  ASSERT_TRUE(run.package);
  EXPECT_NE(run.package, first);
  EXPECT_EQ(AssetPackageManager::DefaultPackage(), run.package);
}

TEST_F(UpdateRunTest, SecondRunInTheSameProcessReachesNeitherHandler) {
  UpdateRun run(Options());
  ASSERT_TRUE(run.RunToEnd());
  ASSERT_EQ(run.successCalls, 1);
  auto defaultPackage = AssetPackageManager::DefaultPackage();
  server->ClearRequests();

  run.Start();
  ASSERT_TRUE(run.RunToEnd());
  // The condition is never true, so this steps for the full 0.2 and gives a late handler call time
  // to show up.
  run.StepUntil([] { return false; }, 0.2);
  // The one success call is from the first run. Starting again without destroying the package ends
  // in a warning, unlike the test above, where the destroyed package makes room for a full new
  // run.
  EXPECT_EQ(run.successCalls, 1);
  EXPECT_EQ(run.failCalls, 0);
  EXPECT_EQ(AssetPackageManager::DefaultPackage(), defaultPackage);
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_TRUE(run.Log().Contains(LogLevel::Warning, "already initialised"));
}

TEST_F(UpdateRunTest, OfflineModeUsesOnlyTheBuiltInPackage) {
  auto shipped = source.PublishInto(builtIn, "b1");
  UpdateRun run(Options());
  // The mode is set after construction and before `RunToEnd`, which is when the run must see it.
  run.Manager().PlayMode = 1;
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.successCalls, 1);
  EXPECT_EQ(run.hasUpdate, false);
  EXPECT_EQ(run.GameVersion(), "b1");
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_TRUE(run.Log().Has(LogLevel::Info, "Request package Version : b1"));
  // Built-in files are used where they were shipped and are not copied into the data folder.
  for (const auto& file : shipped.files) EXPECT_TRUE(FindFiles(data, file.name).empty());
}

TEST_F(UpdateRunTest, EditorSimulationUsesTheFolderOfTheSimulatedBuild) {
  auto options = Options();
  options.contentSource = work / "source";
  UpdateRun run(options);
  run.Manager().PlayMode = 0;
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.successCalls, 1);
  EXPECT_EQ(run.hasUpdate, false);
  // The version is a fixed constant of the simulation, not one taken from a published manifest.
  EXPECT_EQ(run.GameVersion(), EditorSimulation::SimulatedVersion);
  EXPECT_TRUE(server->Requests().empty());
  ASSERT_TRUE(run.package);
  // Loading a real asset shows that the package can read the source folder, which the version and
  // success call alone would not.
  auto dll = run.package->LoadAssetSync("HotUpdate.dll");
  EXPECT_TRUE(dll->Succeeded()) << dll->Error();
}

// Before any run has made the package there is nothing to clear: the routine ends with an error line.
TEST_F(UpdateRunTest, CacheRoutineWithoutAPackageEndsWithAnError) {
  UpdateRun run(Options());
  // No run comes first, so no package exists yet. The routine must still end by itself rather than
  // wait for one.
  ASSERT_TRUE(RunRoutine(run, HotUpdateManagerTestAccess::ClearPackageAllCacheFiles(run.Manager())));
  EXPECT_TRUE(run.Log().Contains(LogLevel::Error, "VorpelAssetBundle"));
}

TEST_F(UpdateRunTest, WebAndCustomModesStartNothing) {
  for (int mode : {3, 4}) {
    UpdateRun run(Options());
    run.Manager().PlayMode = mode;
    ASSERT_TRUE(run.RunToEnd());
    // The sum is zero only if neither handler was called, so these modes report neither success
    // nor failure, and the empty log shows that they give no warning either.
    EXPECT_EQ(run.successCalls + run.failCalls, 0);
    EXPECT_TRUE(run.Log().Entries().empty());
    EXPECT_TRUE(server->Requests().empty());
  }
}

}  // namespace
