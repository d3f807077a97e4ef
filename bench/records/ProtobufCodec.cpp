/*
 * Measures protobuf on messages that mirror the plain save. Load copies the plain save into a
 * message through the Put overloads and serializes it once; the writes then serialize that
 * message, and the reads parse the stored bytes into another message. Result turns the parsed
 * message back into a plain save through the Get overloads, which mirror Put field by field.
 * Overload resolution picks the right move at each level, from struct to vector to pair to single
 * value. Load must come before the writes and reads, and a read before its Result.
 */
#include <type_traits>

#include "bench/records/Codec.h"
#include "PeerSave.pb.h"

namespace bench {
namespace {

// A protobuf program holds its data in the generated messages; these move the save in and out of them
// (outside the timed work) so that the round trip can be compared with the other codecs'.
void Put(const plain::MapCardData& in, pb::MapCardData* out);
// The struct overloads have to be declared ahead of the generic moves. Those call Put and Get
// unqualified from templates, and argument-dependent lookup searches the namespaces of the
// argument types, not this unnamed one, so a later declaration would not be found.
void Get(const pb::MapCardData& in, plain::MapCardData& out);
// Put takes a pointer because protobuf's mutable accessors and Add() return one; Get writes
// through a reference to a plain member.
void Put(const plain::OperationData& in, pb::OperationData* out);
void Get(const pb::OperationData& in, plain::OperationData& out);
void Put(const plain::LevelMapData& in, pb::LevelMapData* out);
void Get(const pb::LevelMapData& in, plain::LevelMapData& out);
void Put(const plain::SettingData& in, pb::SettingData* out);
void Get(const pb::SettingData& in, plain::SettingData& out);
void Put(const plain::ThemeData& in, pb::ThemeData* out);
void Get(const pb::ThemeData& in, plain::ThemeData& out);
void Put(const plain::PlayerAssetData& in, pb::PlayerAssetData* out);
void Get(const pb::PlayerAssetData& in, plain::PlayerAssetData& out);
void Put(const plain::PlayerCareerData& in, pb::PlayerCareerData* out);
void Get(const pb::PlayerCareerData& in, plain::PlayerCareerData& out);
void Put(const plain::PuzzleRewardData& in, pb::PuzzleRewardData* out);
void Get(const pb::PuzzleRewardData& in, plain::PuzzleRewardData& out);
void Put(const plain::PuzzleActivityData& in, pb::PuzzleActivityData* out);
void Get(const pb::PuzzleActivityData& in, plain::PuzzleActivityData& out);
void Put(const plain::ChallengeDayData& in, pb::ChallengeDayData* out);
void Get(const pb::ChallengeDayData& in, plain::ChallengeDayData& out);
void Put(const plain::DailyChallengeData& in, pb::DailyChallengeData* out);
void Get(const pb::DailyChallengeData& in, plain::DailyChallengeData& out);
void Put(const plain::PlayerData& in, pb::PlayerData* out);
void Get(const pb::PlayerData& in, plain::PlayerData& out);

// Strings get their own overload so that a vector of strings can use the same element loop as a
// vector of structs: Add() on a repeated string field returns a std::string pointer.
void Put(const std::string& in, std::string* out) { *out = in; }
// The reading half of that loop, reached from the vector Get when T is std::string.
void Get(const std::string& in, std::string& out) { out = in; }
// Protobuf keeps repeated numbers in RepeatedField rather than RepeatedPtrField, so integers are
// copied as one range here instead of element by element. It also serves dictionary values, such
// as the lists in PassLevelIdDic.
void Put(const std::vector<int32_t>& in, google::protobuf::RepeatedField<int32_t>* out) {
  // Appends to what is already there, so the target has to be empty beforehand.
  out->Add(in.begin(), in.end());
}
void Get(const google::protobuf::RepeatedField<int32_t>& in, std::vector<int32_t>& out) {
  // Replaces the old contents, so unlike Put it may be given a vector that is already filled.
  out.assign(in.begin(), in.end());
}

// True for values that the generated class sets directly with set_value. Strings belong here
// although they are not arithmetic; vectors and structs do not, and are filled through
// mutable_value instead.
template <class T>
constexpr bool kScalar = std::is_arithmetic_v<T> || std::is_same_v<T, std::string>;

// The generic moves call each other, so all are declared before any is defined.
template <class K, class V, class M>
void Put(const std::pair<K, V>& in, M* out);
// M could be anything, so it is the std::pair parameter that keeps this overload from competing
// with the vector and struct ones.
template <class K, class V, class M>
void Get(const M& in, std::pair<K, V>& out);
template <class T, class M>
void Put(const std::vector<T>& in, google::protobuf::RepeatedPtrField<M>* out);
template <class T, class M>
void Get(const google::protobuf::RepeatedPtrField<M>& in, std::vector<T>& out);

// M is the entry message of one dictionary, with a key and a value field. Entries travel as a
// repeated message, which keeps their order and any duplicate keys, so the result can equal the
// original vector of pairs.
template <class K, class V, class M>
void Put(const std::pair<K, V>& in, M* out) {
  out->set_key(in.first);
  // The choice must be made at compile time, because an entry message has only one of the two
  // setters. A pair of string and int32_t takes set_value; a pair of int32_t and a vector of cards
  // takes the other branch.
  if constexpr (kScalar<V>) {
    out->set_value(in.second);
  } else {
    // Passes on the entry's own storage, a repeated field or a nested message, so the value is
    // built in place.
    Put(in.second, out->mutable_value());
  }
}
// Mirrors the Put above and uses the same kScalar test, so both directions agree on how a value
// type is stored.
template <class K, class V, class M>
void Get(const M& in, std::pair<K, V>& out) {
  out.first = in.key();
  if constexpr (kScalar<V>) {
    out.second = in.value();
  } else {
    // For a list value this lands in one of the vector overloads, for a struct value in that
    // struct's Get.
    Get(in.value(), out.second);
  }
}

// Handles vectors of structs, strings and pairs. A vector of int32_t never arrives here, since its
// target is a RepeatedField, which this parameter does not match.
template <class T, class M>
void Put(const std::vector<T>& in, google::protobuf::RepeatedPtrField<M>* out) {
  // Makes room for the element pointers once, before the loop. Protobuf counts elements in int,
  // hence the cast.
  out->Reserve(static_cast<int>(in.size()));
  // Add() creates an element that the repeated field owns, and the matching Put fills it. Existing
  // elements stay in front, so this too expects an empty target.
  for (const T& element : in) Put(element, out->Add());
}
template <class T, class M>
void Get(const google::protobuf::RepeatedPtrField<M>& in, std::vector<T>& out) {
  // Sets the final length first: surplus elements are dropped, missing ones default-constructed,
  // and each one is then overwritten below. An empty field therefore empties the vector.
  out.resize(static_cast<std::size_t>(in.size()));
  for (int i = 0; i < in.size(); ++i) Get(in[i], out[static_cast<std::size_t>(i)]);
}

// Accessors are in lower case because protobuf's C++ generator lowers field names; CardId becomes
// set_cardid.
void Put(const plain::MapCardData& in, pb::MapCardData* out) {
  out->set_cardid(in.CardId);
  out->set_areatype(in.AreaType);
  out->set_areaorder(in.AreaOrder);
  out->set_hasflipped(in.HasFlipped);
}

// A field absent from the parsed data reads as its schema default, and it still overwrites the
// plain member.
void Get(const pb::MapCardData& in, plain::MapCardData& out) {
  out.CardId = in.cardid();
  out.AreaType = in.areatype();
  out.AreaOrder = in.areaorder();
  out.HasFlipped = in.hasflipped();
}

// Both lists go through the vector template, which comes back to the card overload for each
// element.
void Put(const plain::OperationData& in, pb::OperationData* out) {
  out->set_maincardid(in.MainCardId);
  Put(in.LastDataList, out->mutable_lastdatalist());
  Put(in.NowDataList, out->mutable_nowdatalist());
}

// Each list is resized to the parsed count, so the two may differ in length.
void Get(const pb::OperationData& in, plain::OperationData& out) {
  out.MainCardId = in.maincardid();
  Get(in.lastdatalist(), out.LastDataList);
  Get(in.nowdatalist(), out.NowDataList);
}

// For CardAreaList the calls run vector, pair, vector, card: with LargeSave that is 13 entries,
// each with 4 cards under its value field.
void Put(const plain::LevelMapData& in, pb::LevelMapData* out) {
  Put(in.CardAreaList, out->mutable_cardarealist());
  Put(in.OperationStepList, out->mutable_operationsteplist());
}

// Retraces the same levels, with the pair overload restoring the area key before its cards.
void Get(const pb::LevelMapData& in, plain::LevelMapData& out) {
  Get(in.cardarealist(), out.CardAreaList);
  Get(in.operationsteplist(), out.OperationStepList);
}

// Flags are copied one by one with no table behind them, so a new setting needs a line here and
// one in the Get below.
void Put(const plain::SettingData& in, pb::SettingData* out) {
  out->set_isopensound(in.IsOpenSound);
  out->set_isopenshake(in.IsOpenShake);
  out->set_isopenclickeffect(in.IsOpenClickEffect);
  out->set_isdrawthree(in.IsDrawThree);
  out->set_isautofinish(in.IsAutoFinish);
  out->set_isautocollectcard(in.IsAutoCollectCard);
  out->set_isautohint(in.IsAutoHint);
  out->set_islefthand(in.IsLeftHand);
  out->set_isopenautorotatescreen(in.IsOpenAutoRotateScreen);
  out->set_screenorientation(in.ScreenOrientation);
}

// Assigns every flag, including false ones; otherwise IsOpenSound, which a plain object starts as
// true, would hide a stored false.
void Get(const pb::SettingData& in, plain::SettingData& out) {
  out.IsOpenSound = in.isopensound();
  out.IsOpenShake = in.isopenshake();
  out.IsOpenClickEffect = in.isopenclickeffect();
  out.IsDrawThree = in.isdrawthree();
  out.IsAutoFinish = in.isautofinish();
  out.IsAutoCollectCard = in.isautocollectcard();
  out.IsAutoHint = in.isautohint();
  out.IsLeftHand = in.islefthand();
  out.IsOpenAutoRotateScreen = in.isopenautorotatescreen();
  out.ScreenOrientation = in.screenorientation();
}

void Put(const plain::ThemeData& in, pb::ThemeData* out) {
  out->set_curfrontid(in.CurFrontId);
  out->set_curtableid(in.CurTableId);
  out->set_curbackid(in.CurBackId);
  // Takes the vector template with std::string as element, whereas the dictionary on the next line
  // has pair elements with a scalar value.
  Put(in.OwnedThemesList, out->mutable_ownedthemeslist());
  Put(in.TableEffectState, out->mutable_tableeffectstate());
}

void Get(const pb::ThemeData& in, plain::ThemeData& out) {
  out.CurFrontId = in.curfrontid();
  out.CurTableId = in.curtableid();
  out.CurBackId = in.curbackid();
  // The plain object already holds "1001". Resizing and overwriting leaves a new save with one
  // entry; appending would leave two.
  Get(in.ownedthemeslist(), out.OwnedThemesList);
  Get(in.tableeffectstate(), out.TableEffectState);
}

void Put(const plain::PlayerAssetData& in, pb::PlayerAssetData* out) {
  out->set_issubscriptclearad(in.IsSubscriptClearAd);
  out->set_issubscriptgrade1(in.IsSubscriptGrade1);
  out->set_isforeverclearad(in.IsForeverClearAd);
  // Each item becomes a small message with a string key and a number, so LargeSave yields 1000 of
  // them.
  Put(in.OwnedItem, out->mutable_owneditem());
  out->set_hasgotloginrewardtoday(in.HasGotLoginRewardToday);
}

void Get(const pb::PlayerAssetData& in, plain::PlayerAssetData& out) {
  out.IsSubscriptClearAd = in.issubscriptclearad();
  out.IsSubscriptGrade1 = in.issubscriptgrade1();
  out.IsForeverClearAd = in.isforeverclearad();
  // Restores the items in stored order, which the comparison of vectors of pairs requires.
  Get(in.owneditem(), out.OwnedItem);
  out.HasGotLoginRewardToday = in.hasgotloginrewardtoday();
}

// All members are int32_t, so a swapped pair of names would compile. If the same swap were made in
// the Get below, the two would cancel out and the round trip would still compare equal.
void Put(const plain::PlayerCareerData& in, pb::PlayerCareerData* out) {
  out->set_playallgametimes(in.PlayAllGameTimes);
  out->set_playnormalmodetimes_draw1(in.PlayNormalModeTimes_Draw1);
  out->set_wingametimes_draw1(in.WinGameTimes_Draw1);
  out->set_bestmoves_draw1(in.BestMoves_Draw1);
  out->set_besttime_draw1(in.BestTime_Draw1);
  out->set_bestscore_draw1(in.BestScore_Draw1);
  out->set_tempwinningstreak_draw1(in.TempWinningStreak_Draw1);
  out->set_winningstreak_draw1(in.WinningStreak_Draw1);
  out->set_playnormalmodetimes_draw3(in.PlayNormalModeTimes_Draw3);
  out->set_wingametimes_draw3(in.WinGameTimes_Draw3);
  out->set_bestmoves_draw3(in.BestMoves_Draw3);
  out->set_besttime_draw3(in.BestTime_Draw3);
  out->set_bestscore_draw3(in.BestScore_Draw3);
  out->set_tempwinningstreak_draw3(in.TempWinningStreak_Draw3);
  out->set_winningstreak_draw3(in.WinningStreak_Draw3);
}

// Must name the same field for each member as the Put above; a counter left out here would come
// back as 0.
void Get(const pb::PlayerCareerData& in, plain::PlayerCareerData& out) {
  out.PlayAllGameTimes = in.playallgametimes();
  out.PlayNormalModeTimes_Draw1 = in.playnormalmodetimes_draw1();
  out.WinGameTimes_Draw1 = in.wingametimes_draw1();
  out.BestMoves_Draw1 = in.bestmoves_draw1();
  out.BestTime_Draw1 = in.besttime_draw1();
  out.BestScore_Draw1 = in.bestscore_draw1();
  out.TempWinningStreak_Draw1 = in.tempwinningstreak_draw1();
  out.WinningStreak_Draw1 = in.winningstreak_draw1();
  out.PlayNormalModeTimes_Draw3 = in.playnormalmodetimes_draw3();
  out.WinGameTimes_Draw3 = in.wingametimes_draw3();
  out.BestMoves_Draw3 = in.bestmoves_draw3();
  out.BestTime_Draw3 = in.besttime_draw3();
  out.BestScore_Draw3 = in.bestscore_draw3();
  out.TempWinningStreak_Draw3 = in.tempwinningstreak_draw3();
  out.WinningStreak_Draw3 = in.winningstreak_draw3();
}

// The struct at the bottom of PuzzleRewardDataDic, reached from the vector template once per
// reward.
void Put(const plain::PuzzleRewardData& in, pb::PuzzleRewardData* out) {
  out->set_belongactivityid(in.BelongActivityId);
  out->set_puzzleid(in.PuzzleId);
  out->set_gottime(in.GotTime);
}

// Fills an element that the vector Get has already created by resizing.
void Get(const pb::PuzzleRewardData& in, plain::PuzzleRewardData& out) {
  out.BelongActivityId = in.belongactivityid();
  out.PuzzleId = in.puzzleid();
  out.GotTime = in.gottime();
}

// Mixes all the kinds of move: direct setters, nested structs, integer lists, string lists and
// dictionaries. The call looks the same each time, and the type of the target field decides which
// overload runs.
void Put(const plain::PuzzleActivityData& in, pb::PuzzleActivityData* out) {
  out->set_curactivityid(in.CurActivityId);
  out->set_initactivityend(in.InitActivityEnd);
  out->set_activitystate(in.ActivityState);
  Put(in.LevelCardMapData, out->mutable_levelcardmapdata());
  Put(in.HasGotPuzzleBlocks, out->mutable_hasgotpuzzleblocks());
  Put(in.LightUpPuzzleBlocks, out->mutable_lightuppuzzleblocks());
  Put(in.PuzzleLevelList, out->mutable_puzzlelevellist());
  out->set_curtargetid(in.CurTargetId);
  out->set_curlevelid(in.CurLevelId);
  // The longest chain here: the outer vector, a pair per key, the vector of rewards in its value
  // field, then each reward struct.
  Put(in.PuzzleRewardDataDic, out->mutable_puzzlerewarddatadic());
  Put(in.ExperiencedActivity, out->mutable_experiencedactivity());
  Put(in.HasFlipCardList, out->mutable_hasflipcardlist());
  out->set_puzzleopentipstimes(in.PuzzleOpenTipsTimes);
  Put(in.HasShowPuzzleStartUi, out->mutable_hasshowpuzzlestartui());
  out->set_curplaylevelid(in.CurPlayLevelId);
  out->set_curlevelconfigid(in.CurLevelConfigId);
  // A second map of the same type as LevelCardMapData. The two must keep their own fields, since
  // the compiler would accept either in place of the other.
  Put(in.NewLevelCardMapData, out->mutable_newlevelcardmapdata());
  Put(in.HasPlayLevelCfgIdList, out->mutable_hasplaylevelcfgidlist());
}

// Nested maps and lists are read straight from the parsed message by const reference, so the one
// copy made is the one into the plain save.
void Get(const pb::PuzzleActivityData& in, plain::PuzzleActivityData& out) {
  out.CurActivityId = in.curactivityid();
  out.InitActivityEnd = in.initactivityend();
  out.ActivityState = in.activitystate();
  Get(in.levelcardmapdata(), out.LevelCardMapData);
  Get(in.hasgotpuzzleblocks(), out.HasGotPuzzleBlocks);
  Get(in.lightuppuzzleblocks(), out.LightUpPuzzleBlocks);
  Get(in.puzzlelevellist(), out.PuzzleLevelList);
  out.CurTargetId = in.curtargetid();
  out.CurLevelId = in.curlevelid();
  Get(in.puzzlerewarddatadic(), out.PuzzleRewardDataDic);
  Get(in.experiencedactivity(), out.ExperiencedActivity);
  Get(in.hasflipcardlist(), out.HasFlipCardList);
  out.PuzzleOpenTipsTimes = in.puzzleopentipstimes();
  Get(in.hasshowpuzzlestartui(), out.HasShowPuzzleStartUi);
  out.CurPlayLevelId = in.curplaylevelid();
  out.CurLevelConfigId = in.curlevelconfigid();
  Get(in.newlevelcardmapdata(), out.NewLevelCardMapData);
  Get(in.hasplaylevelcfgidlist(), out.HasPlayLevelCfgIdList);
}

// Reached through the pair overload as the value of a day's entry; the date itself is set there as
// the key.
void Put(const plain::ChallengeDayData& in, pb::ChallengeDayData* out) {
  out->set_challengetimes(in.ChallengeTimes);
  out->set_levelid(in.LevelId);
}

void Get(const pb::ChallengeDayData& in, plain::ChallengeDayData& out) {
  out.ChallengeTimes = in.challengetimes();
  out.LevelId = in.levelid();
}

// DayChallengeDataDic has struct values and GotMedalsDic has plain numbers, so the same call ends
// in mutable_value for the first and set_value for the second.
void Put(const plain::DailyChallengeData& in, pb::DailyChallengeData* out) {
  Put(in.DayChallengeDataDic, out->mutable_daychallengedatadic());
  out->set_curplaydaydate(in.CurPlayDayDate);
  out->set_curselectdaydate(in.CurSelectDayDate);
  Put(in.CurPlayCardMapData, out->mutable_curplaycardmapdata());
  Put(in.PlayedLevelList, out->mutable_playedlevellist());
  Put(in.GotMedalsDic, out->mutable_gotmedalsdic());
}

// Needs no reset of the target, since each list is resized or assigned and each number
// overwritten.
void Get(const pb::DailyChallengeData& in, plain::DailyChallengeData& out) {
  Get(in.daychallengedatadic(), out.DayChallengeDataDic);
  out.CurPlayDayDate = in.curplaydaydate();
  out.CurSelectDayDate = in.curselectdaydate();
  Get(in.curplaycardmapdata(), out.CurPlayCardMapData);
  Get(in.playedlevellist(), out.PlayedLevelList);
  Get(in.gotmedalsdic(), out.GotMedalsDic);
}

// Entry point of the copy into protobuf, called from Load. The target must be a cleared message,
// because the list moves beneath it append. Calling mutable_ on a nested message also marks it as
// present, even when its members are all defaults.
void Put(const plain::PlayerData& in, pb::PlayerData* out) {
  out->set_onlinetime(in.OnlineTime);
  out->set_offlinetime(in.OfflineTime);
  out->set_passlevelcount(in.PassLevelCount);
  out->set_curlevelid(in.CurLevelId);
  Put(in.PassLevelIdDic, out->mutable_passleveliddic());
  out->set_todaypasslevelcount(in.TodayPassLevelCount);
  Put(in.UsingThemeData, out->mutable_usingthemedata());
  Put(in.SettingData, out->mutable_settingdata());
  Put(in.LevelCardMapData, out->mutable_levelcardmapdata());
  Put(in.PlayerAssetData, out->mutable_playerassetdata());
  out->set_gamelogintimes(in.GameLoginTimes);
  out->set_firstlogintime(in.FirstLoginTime);
  out->set_haslogintoday(in.HasLoginToday);
  out->set_curscore_normal(in.CurScore_Normal);
  out->set_cursteps_normal(in.CurSteps_Normal);
  out->set_curusedtime_normal(in.CurUsedTime_Normal);
  out->set_curlevelusedmagictimes(in.CurLevelUsedMagicTimes);
  out->set_curlevelusedhinttimes(in.CurLevelUsedHintTimes);
  out->set_curlevelusedundotimes(in.CurLevelUsedUndoTimes);
  out->set_bestscore_normal(in.BestScore_Normal);
  out->set_beststeps_normal(in.BestSteps_Normal);
  out->set_bestusedtime_normal(in.BestUsedTime_Normal);
  out->set_gamemode(in.GameMode);
  Put(in.PuzzleActivityData, out->mutable_puzzleactivitydata());
  Put(in.PlayerCareerData, out->mutable_playercareerdata());
  out->set_languagetype(in.LanguageType);
  out->set_hasrate(in.HasRate);
  out->set_curweekhasregisternotify(in.CurWeekHasRegisterNotify);
  out->set_curyearhasregisternotify(in.CurYearHasRegisterNotify);
  out->set_gotsuccessrewardtimes(in.GotSuccessRewardTimes);
  Put(in.DailyChallengeData, out->mutable_dailychallengedata());
  out->set_newleveldrawonedifficulty(in.NewLevelDrawOneDifficulty);
  out->set_newlevelwinningstreaktimes(in.NewLevelWinningStreakTimes);
  out->set_newleveldrawthreelevelid(in.NewLevelDrawThreeLevelId);
  out->set_newleveldifficultyhasdemote(in.NewLevelDifficultyHasDemote);
  out->set_checkclaimdailyaward(in.CheckClaimDailyAward);
  out->set_curdifficultylevelusetimes(in.CurDifficultyLevelUseTimes);
  out->set_curdifficultylevelpasstimes(in.CurDifficultyLevelPassTimes);
  out->set_hasupgradedifficulty(in.HasUpgradeDifficulty);
  out->set_winningstreaktimes_normal(in.WinningStreakTimes_Normal);
  out->set_winningstreakshowmotivationalwordstimes(in.WinningStreakShowMotivationalWordsTimes);
  out->set_lastscore_normal(in.LastScore_Normal);
  out->set_laststeps_normal(in.LastSteps_Normal);
  out->set_lastusedtime_normal(in.LastUsedTime_Normal);
  // Goes to the integer overload, which adds the range in one call; LargeSave has 10000 values
  // here.
  Put(in.MagicFragmentPosList, out->mutable_magicfragmentposlist());
  out->set_showintervalwinningstreaktimes_normal(in.ShowIntervalWinningStreakTimes_Normal);
}

// Entry point of the copy back, called from Result. Each member set by the Put above has its
// counterpart here, and one without it would keep the default of the new plain object, making the
// comparison fail for any other value.
void Get(const pb::PlayerData& in, plain::PlayerData& out) {
  out.OnlineTime = in.onlinetime();
  out.OfflineTime = in.offlinetime();
  out.PassLevelCount = in.passlevelcount();
  out.CurLevelId = in.curlevelid();
  Get(in.passleveliddic(), out.PassLevelIdDic);
  out.TodayPassLevelCount = in.todaypasslevelcount();
  Get(in.usingthemedata(), out.UsingThemeData);
  Get(in.settingdata(), out.SettingData);
  Get(in.levelcardmapdata(), out.LevelCardMapData);
  Get(in.playerassetdata(), out.PlayerAssetData);
  out.GameLoginTimes = in.gamelogintimes();
  out.FirstLoginTime = in.firstlogintime();
  out.HasLoginToday = in.haslogintoday();
  out.CurScore_Normal = in.curscore_normal();
  out.CurSteps_Normal = in.cursteps_normal();
  out.CurUsedTime_Normal = in.curusedtime_normal();
  out.CurLevelUsedMagicTimes = in.curlevelusedmagictimes();
  out.CurLevelUsedHintTimes = in.curlevelusedhinttimes();
  out.CurLevelUsedUndoTimes = in.curlevelusedundotimes();
  out.BestScore_Normal = in.bestscore_normal();
  out.BestSteps_Normal = in.beststeps_normal();
  out.BestUsedTime_Normal = in.bestusedtime_normal();
  out.GameMode = in.gamemode();
  Get(in.puzzleactivitydata(), out.PuzzleActivityData);
  Get(in.playercareerdata(), out.PlayerCareerData);
  out.LanguageType = in.languagetype();
  out.HasRate = in.hasrate();
  out.CurWeekHasRegisterNotify = in.curweekhasregisternotify();
  out.CurYearHasRegisterNotify = in.curyearhasregisternotify();
  out.GotSuccessRewardTimes = in.gotsuccessrewardtimes();
  Get(in.dailychallengedata(), out.DailyChallengeData);
  out.NewLevelDrawOneDifficulty = in.newleveldrawonedifficulty();
  out.NewLevelWinningStreakTimes = in.newlevelwinningstreaktimes();
  out.NewLevelDrawThreeLevelId = in.newleveldrawthreelevelid();
  out.NewLevelDifficultyHasDemote = in.newleveldifficultyhasdemote();
  out.CheckClaimDailyAward = in.checkclaimdailyaward();
  out.CurDifficultyLevelUseTimes = in.curdifficultylevelusetimes();
  out.CurDifficultyLevelPassTimes = in.curdifficultylevelpasstimes();
  out.HasUpgradeDifficulty = in.hasupgradedifficulty();
  out.WinningStreakTimes_Normal = in.winningstreaktimes_normal();
  out.WinningStreakShowMotivationalWordsTimes = in.winningstreakshowmotivationalwordstimes();
  out.LastScore_Normal = in.lastscore_normal();
  out.LastSteps_Normal = in.laststeps_normal();
  out.LastUsedTime_Normal = in.lastusedtime_normal();
  // Assigned as one range, so any earlier contents of the list are replaced.
  Get(in.magicfragmentposlist(), out.MagicFragmentPosList);
  out.ShowIntervalWinningStreakTimes_Normal = in.showintervalwinningstreaktimes_normal();
}

// Holds the source message, the reference bytes and the reusable targets apart, so writing never
// disturbs what the reads parse.
class ProtobufCodec : public Codec {
 public:
  std::string Name() const override { return "protobuf"; }

  void Load(const plain::PlayerData& save, bool) override {
    // Needed before Put, whose list moves append: without it a second Load of the large save would
    // leave 26 card areas instead of 13.
    _save.Clear();
    Put(save, &_save);
    // The reads parse these bytes, not the output of the write methods, so reading works without
    // any write having run.
    _encoded = _save.SerializeAsString();
    // Empties the reused message so that no data from the previously loaded save is left for
    // Result to return.
    _existing.Clear();
  }
  std::size_t WriteReused() override {
    // The order matters: ByteSizeLong works out the size and caches those of nested messages,
    // which the next call relies on. The message must not change in between. The resize also
    // provides the exact room, as the array write takes no length. A string that shrinks keeps its
    // capacity, so repeated writes of one save reuse the memory.
    _buffer.resize(_save.ByteSizeLong());
    _save.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(_buffer.data()));
    return _buffer.size();
  }
  std::size_t WriteFresh() override {
    // Starts empty on each call, so growing the string is part of the work, unlike in WriteReused.
    std::string out;
    _save.SerializeToString(&out);
    return out.size();
  }
  void ReadNew() override {
    // Replaces the message from the previous call, whose destruction therefore also happens inside
    // this one.
    _fresh = std::make_unique<pb::PlayerData>();
    Decode(*_fresh);
  }
  // Parsing clears the target first, so repeated calls do not pile up list elements, while the
  // message can reuse memory it already holds.
  void ReadExisting() override { Decode(_existing); }
  std::size_t EncodedSize() const override { return _encoded.size(); }
  // Copies into a plain save so that it can be compared by value. With existing false, ReadNew
  // must have run, because _fresh is null before that.
  plain::PlayerData Result(bool existing) const override {
    plain::PlayerData out;
    // Both choices are messages of the same type held by this object, so the expression refers to
    // one of them without copying it.
    Get(existing ? _existing : *_fresh, out);
    return out;
  }

 private:
  // Shared by both reads, which differ only in the target they pass. A failed parse throws, so a
  // bad result is not silently handed on to Result.
  void Decode(pb::PlayerData& into) const {
    // ParseFromArray takes its length as an int, so the encoded save must stay below 2 GiB.
    if (!into.ParseFromArray(_encoded.data(), static_cast<int>(_encoded.size()))) {
      throw std::runtime_error("protobuf: parse failed");
    }
  }

  pb::PlayerData _save;
  std::string _encoded;
  // Kept between calls for WriteReused only; its contents are overwritten each time and never
  // parsed.
  std::string _buffer;
  // Owns the message of the latest ReadNew and stays in place until the next one, so Result can
  // read it. Load does not reset it, so after a new Load it holds the old save until ReadNew runs
  // again.
  std::unique_ptr<pb::PlayerData> _fresh;
  pb::PlayerData _existing;
};

}  // namespace

// The class is local to this source, so callers get it only as a Codec. The new object holds no
// data until Load is called.
std::unique_ptr<Codec> MakeProtobufCodec() { return std::make_unique<ProtobufCodec>(); }

}  // namespace bench
