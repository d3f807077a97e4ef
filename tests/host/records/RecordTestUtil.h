#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/records/RecordBuffer.h"

// Bytes from a hex string such as "FB FF 04"; spaces and '|' separators are ignored.
inline std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return bytes;
}

inline std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}
inline std::string ToHex(const RecordBuffer& buffer) { return ToHex(buffer.ToVector()); }

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <tuple>

#include "host/records/RecordCodec.h"
#include "host/records/RecordSerializer.h"

// A record as an older build stored it: header h, then only its first h members.
template <class X>
RecordBuffer WritePrefix(const X& value, int h, StringEncoding encoding = StringEncoding::Utf8) {
  RecordBuffer out;
  {
    RecordWriter w(out, encoding);
    w.WriteMemberCountHeader(h);
    int i = 0;
    std::apply(
        [&](auto... member) {
          auto one = [&](auto m) {
            using M = typename decltype(m)::Type;
            if (i++ < h) RecordCodec<M>::Write(w, value.*(m.Pointer));
          };
          (one(member), ...);
        },
        X::Members());
  }
  return out;
}

// The message of the RecordEncodingError that `action` raises, or "" if it raises none.
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RecordEncodingError& e) {
    return e.what();
  }
  return "";
}

template <class T>
std::string ReadError(const std::vector<std::uint8_t>& bytes) {
  return ErrorOf([&] { RecordSerializer::DeserializeNew<T>(bytes); });
}

// A root read into an empty slot, and one into the caller's slot that must take every byte.
template <class T>
std::optional<T> ReadNew(const RecordBuffer& bytes) {
  return RecordSerializer::DeserializeNew<T>(bytes.Span());
}
template <class T>
void ReadInto(const RecordBuffer& bytes, std::optional<T>& slot) {
  EXPECT_EQ(RecordSerializer::Deserialize(bytes.Span(), slot), bytes.size());
}

// Counts heap allocations made on this thread while a scope is open (the test binary replaces the
// global operator new; see AllocationCounter.cpp).
struct AllocationCount {
  // Defined here with constant initial values, so that no access goes through a thread-local wrapper.
  static inline thread_local constinit bool counting = false;
  static inline thread_local constinit std::size_t count = 0;
  static inline thread_local constinit std::size_t largest = 0;
};
class CountAllocations {
 public:
  CountAllocations() {
    AllocationCount::count = 0;
    AllocationCount::largest = 0;
    AllocationCount::counting = true;
  }
  ~CountAllocations() { AllocationCount::counting = false; }
  std::size_t Count() const { return AllocationCount::count; }
  std::size_t Largest() const { return AllocationCount::largest; }
};

#include "host/records/PlayerData.h"

// A PlayerData that uses every member kind: nulls beside empties, non-ASCII text, null elements,
// dictionaries in an order that is not sorted, and values at the edges of their ranges.
inline PlayerData RichPlayerData() {
  PlayerData p;
  p.OnlineTime = INT64_MIN;
  p.OfflineTime = INT64_MAX;
  p.PassLevelCount = -1;
  p.CurLevelId = INT32_MAX;
  p.PassLevelIdDic->insert(9, std::vector<std::int32_t>{1, 2, 3});
  p.PassLevelIdDic->insert(-4, std::nullopt);
  p.PassLevelIdDic->insert(2, std::vector<std::int32_t>{});
  p.UsingThemeData->CurFrontId.reset();
  p.UsingThemeData->CurTableId = "";
  p.UsingThemeData->CurBackId = "th\xC3\xA9me \xF0\x9F\x83\x8F";
  p.UsingThemeData->OwnedThemesList->push_back(std::nullopt);
  p.UsingThemeData->OwnedThemesList->push_back("");
  p.UsingThemeData->TableEffectState->insert("z", 3);
  p.UsingThemeData->TableEffectState->insert("\xE6\x97\xA5", -7);
  p.SettingData->IsLeftHand = true;
  p.SettingData->ScreenOrientation = 3;
  p.LevelCardMapData->CardAreaList->insert(2, std::vector<MapCardData>{{1, 2, 3, 4}, {5, 6, 7, -1}});
  p.LevelCardMapData->CardAreaList->insert(0, std::nullopt);
  OperationData step;
  step.MainCardId = 11;
  step.LastDataList->push_back({9, 8, 7, 2});
  step.NowDataList.reset();
  p.LevelCardMapData->OperationStepList->push_back(step);
  p.LevelCardMapData->OperationStepList->push_back(std::nullopt);
  p.PlayerAssetData.reset();
  p.HasLoginToday = true;
  p.BestUsedTime_Normal = 12345;
  p.PuzzleActivityData->CurActivityId = "act-1";
  p.PuzzleActivityData->HasGotPuzzleBlocks->insert(5, true);
  p.PuzzleActivityData->HasGotPuzzleBlocks->insert(1, false);
  PuzzleRewardData reward;
  reward.BelongActivityId = "act-1";
  reward.GotTime = 1700000000000;
  p.PuzzleActivityData->PuzzleRewardDataDic->insert(
      "act-1", std::vector<std::optional<PuzzleRewardData>>{reward, std::nullopt});
  p.PuzzleActivityData->ExperiencedActivity->push_back("act-0");
  p.PuzzleActivityData->HasShowPuzzleStartUi->insert("act-1", true);
  p.PuzzleActivityData->NewLevelCardMapData.reset();
  p.PlayerCareerData->WinningStreak_Draw3 = 99;
  ChallengeDayData day;
  day.ChallengeTimes = 2;
  day.LevelId = 7;
  p.DailyChallengeData->DayChallengeDataDic->insert(20240102, day);
  p.DailyChallengeData->DayChallengeDataDic->insert(20240101, std::nullopt);
  p.DailyChallengeData->GotMedalsDic->insert(-1, 3);
  p.DailyChallengeData->PlayedLevelList.reset();
  p.HasUpgradeDifficulty = true;
  p.MagicFragmentPosList->assign({4, 0, -2});
  p.ShowIntervalWinningStreakTimes_Normal = -9;
  return p;
}
