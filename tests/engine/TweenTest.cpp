/*
 * Checks tweens that move a UiRect's local x as a player steps through frames. The fixture's
 * player advances 0.1 s a frame, so an expected position is the ease's share of the distance at a
 * known time. A tween made between steps first moves in the next one, and its callback runs in the
 * step that reaches the end. Other cases end a tween early, by a kill, a destroyed target or the
 * end of its player.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/Player.h"
#include "engine/Tween.h"
#include "engine/UiRect.h"

namespace {

TEST(Ease, UsualFormulas) {
  struct Case {
    Ease ease;
    float t;
    float share;
  };
  // The shares come from the formulas: OutQuad at 0.25 is 1 - 0.75² = 0.4375, InOutQuad at 0.75 is
  // 1 - 2 * 0.25² = 0.875.
  const Case cases[] = {
      {Ease::Linear, 0.25f, 0.25f}, {Ease::InQuad, 0.25f, 0.0625f},   {Ease::OutQuad, 0.25f, 0.4375f},
      {Ease::OutQuad, 0.5f, 0.75f}, {Ease::InOutQuad, 0.25f, 0.125f}, {Ease::InOutQuad, 0.75f, 0.875f},
      {Ease::OutQuad, 0.0f, 0.0f},  {Ease::OutQuad, 1.0f, 1.0f},      {Ease::InOutQuad, 0.5f, 0.5f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(Evaluate(c.ease, c.t), c.share) << static_cast<int>(c.ease) << " " << c.t;
}

struct TweenTest : ::testing::Test {
  TweenTest() : player(Player::Options{false, 0.1}) {}
  Player player;
  // Declared after player because its initializer creates the object in that player's scene.
  UiRect& rect = player.GetScene().CreateObject("Bar").AddComponent<UiRect>();
};

TEST_F(TweenTest, MovesFromWhereItIsAlongTheEaseAndCompletesOnceAtTheEnd) {
  rect.anchoredPosition = {20, 7};
  player.Step();
  int completions = 0;
  auto handle = Tween::MoveLocalX(rect, 120, 1.0f, Ease::OutQuad, [&] { ++completions; });
  EXPECT_EQ(rect.LocalX(), 20);  // not in the frame that made it
  player.Step();
  // 0.1 s in, OutQuad gives 1 - 0.9² = 0.19 of the 100 units.
  EXPECT_NEAR(rect.LocalX(), 20 + 100 * 0.19f, 1e-3);
  player.RunFrames(4);  // half the time: three quarters of the way
  EXPECT_NEAR(rect.LocalX(), 95, 1e-3);
  EXPECT_EQ(rect.anchoredPosition.y, 7);
  // Nine steps make 0.9 s of 1.0 s, so the callback is still due.
  player.RunFrames(4);
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(handle.IsActive());
  player.Step();
  // Compared exactly: the last step must land on the target itself, not near it.
  EXPECT_EQ(rect.LocalX(), 120);
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(handle.IsActive());
  player.RunFrames(3);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(Tween::ActiveCount(), 0u);
}

TEST_F(TweenTest, SnappingRoundsEveryStep) {
  player.Step();
  Tween::MoveLocalX(rect, 10, 0.3f, Ease::Linear, {}, true);
  player.Step();
  EXPECT_EQ(rect.LocalX(), 3);  // 3.33 rounded
  player.Step();
  // Rounding touches only the written position: going on from the rounded 3 would give 6.33, hence
  // 6.
  EXPECT_EQ(rect.LocalX(), 7);  // 6.67 rounded
}

TEST(TweenTiming, LongGlideAtSixtyFramesEndsWhenItsDurationHasPassed) {
  Player player;  // 1/60 s a frame
  auto& rect = player.GetScene().CreateObject("Bar").AddComponent<UiRect>();
  player.Step();
  bool done = false;
  double endedAt = -1;
  Tween::MoveLocalX(rect, 300, 3.27f, Ease::OutQuad, [&] {
    done = true;
    endedAt = player.Time();
  });
  double startedAt = player.Time();
  player.RunFrames(196);  // 3.2667 s
  EXPECT_FALSE(done);
  EXPECT_LT(rect.LocalX(), 300);
  // Frame 197 brings 3.2833 s, the first total past 3.27 s.
  player.Step();
  EXPECT_TRUE(done);
  EXPECT_EQ(rect.LocalX(), 300);
  EXPECT_GE(endedAt - startedAt, 3.27 - 1e-6);
}

TEST_F(TweenTest, TweenOfADestroyedTargetIsDroppedWithoutItsCallback) {
  player.Step();
  bool completed = false;
  auto handle = Tween::MoveLocalX(rect, 100, 0.5f, Ease::Linear, [&] { completed = true; });
  player.Step();
  player.GetScene().Destroy(rect.GetSceneObject());
  player.RunFrames(10);  // the object itself is freed at the end of the first of these
  EXPECT_FALSE(completed);
  EXPECT_FALSE(handle.IsActive());
  EXPECT_EQ(Tween::ActiveCount(), 0u);
}

TEST_F(TweenTest, KilledTweenStopsWhereItIsAndAThrowingCallbackHarmsNoOther) {
  LogCapture capture;
  auto& other = player.GetScene().CreateObject("Other").AddComponent<UiRect>();
  player.Step();
  bool killedCompleted = false;
  auto killed = Tween::MoveLocalX(rect, 100, 0.5f, Ease::Linear, [&] { killedCompleted = true; });
  // Two tweens share this target; the one that throws ends at 0.2 s, before the other's end at 0.4
  // s.
  Tween::MoveLocalX(other, 50, 0.2f, Ease::Linear, [] { throw std::runtime_error("callback broke"); });
  int laterCompletions = 0;
  Tween::MoveLocalX(other, 50, 0.4f, Ease::Linear, [&] { ++laterCompletions; });
  player.Step();
  killed.Kill();
  float stoppedAt = rect.LocalX();
  player.RunFrames(10);
  EXPECT_EQ(rect.LocalX(), stoppedAt);
  EXPECT_FALSE(killedCompleted);
  EXPECT_TRUE(capture.Contains(LogLevel::Error, "callback broke"));
  EXPECT_EQ(laterCompletions, 1);
}

TEST(TweenPlayers, EachPlayerAdvancesOnlyItsOwnTweens) {
  int first = 0;
  {
    Player player;
    auto& rect = player.GetScene().CreateObject("Bar").AddComponent<UiRect>();
    Tween::MoveLocalX(rect, 1, 1.0f, Ease::Linear, [&] { ++first; });
    player.Step();
  }  // the player goes with its tweens
  Player next(Player::Options{false, 0.5});
  auto& rect = next.GetScene().CreateObject("Bar").AddComponent<UiRect>();
  int second = 0;
  Tween::MoveLocalX(rect, 1, 0.5f, Ease::Linear, [&] { ++second; });
  // Three frames cover 1.5 s, enough to have completed the first player's 1.0 s tween too had it
  // been carried over.
  next.RunFrames(3);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

}  // namespace
