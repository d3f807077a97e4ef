/*
 * Measures flatbuffers through its object API: Load converts the plain save into the generated
 * object tree, the writes pack that tree into a builder, and the reads verify the stored bytes and
 * unpack them into a tree again. The conversion is a family of overloads, Assign towards the
 * generated types and Take back to the plain ones, which recurse through lists, pointers and
 * key/value entries until they reach scalars. Load has to run before the writes and reads, because
 * it fills both the tree and the encoding they work on. Result converts an unpacked tree back so
 * that it can be compared with the save.
 */
#include <flatbuffers/flatbuffers.h>

#include <stdexcept>
#include <type_traits>

#include "PeerSave_generated.h"
#include "bench/records/Codec.h"

namespace bench {
namespace {

// A flatbuffers program that keeps its data in memory holds the generated object types; these move the
// save in and out of them (outside the timed work) for the round-trip comparison.
template <class T>
constexpr bool kScalar = std::is_arithmetic_v<T> || std::is_same_v<T, std::string>;

// The generic moves below call Assign and Take by plain name, and such a call inside a template
// sees the overloads declared before the template's definition. Argument-dependent lookup does not
// help, as the arguments' namespaces are not this one. A new record type therefore needs its pair
// of declarations here, or a list of it will not compile.
void Assign(fb::MapCardData& out, const plain::MapCardData& in);
void Take(plain::MapCardData& out, const fb::MapCardData& in);
void Assign(fb::OperationDataT& out, const plain::OperationData& in);
void Take(plain::OperationData& out, const fb::OperationDataT& in);
void Assign(fb::LevelMapDataT& out, const plain::LevelMapData& in);
void Take(plain::LevelMapData& out, const fb::LevelMapDataT& in);
void Assign(fb::SettingData& out, const plain::SettingData& in);
void Take(plain::SettingData& out, const fb::SettingData& in);
void Assign(fb::ThemeDataT& out, const plain::ThemeData& in);
void Take(plain::ThemeData& out, const fb::ThemeDataT& in);
void Assign(fb::PlayerAssetDataT& out, const plain::PlayerAssetData& in);
void Take(plain::PlayerAssetData& out, const fb::PlayerAssetDataT& in);
void Assign(fb::PlayerCareerData& out, const plain::PlayerCareerData& in);
void Take(plain::PlayerCareerData& out, const fb::PlayerCareerData& in);
void Assign(fb::PuzzleRewardDataT& out, const plain::PuzzleRewardData& in);
void Take(plain::PuzzleRewardData& out, const fb::PuzzleRewardDataT& in);
void Assign(fb::PuzzleActivityDataT& out, const plain::PuzzleActivityData& in);
void Take(plain::PuzzleActivityData& out, const fb::PuzzleActivityDataT& in);
void Assign(fb::ChallengeDayData& out, const plain::ChallengeDayData& in);
void Take(plain::ChallengeDayData& out, const fb::ChallengeDayData& in);
void Assign(fb::DailyChallengeDataT& out, const plain::DailyChallengeData& in);
void Take(plain::DailyChallengeData& out, const fb::DailyChallengeDataT& in);
void Assign(fb::PlayerDataT& out, const plain::PlayerData& in);
void Take(plain::PlayerData& out, const fb::PlayerDataT& in);
// The generic moves call each other, so all are declared before any is defined.
template <class T>
  requires kScalar<T>
void Assign(T& out, const T& in);
// Both sides share one T, so deduction fails when the generated field and the plain member differ,
// for example int32_t against int64_t. The mismatch becomes a compile error instead of a silent
// narrowing.
template <class T>
  requires kScalar<T>
void Take(T& out, const T& in);
// Covers members and list elements that the object API holds by pointer. P is deduced freely, so
// the call on the pointed-to object picks the real conversion.
template <class T, class P>
void Assign(std::unique_ptr<T>& out, const P& in);
template <class P, class T>
void Take(P& out, const std::unique_ptr<T>& in);
template <class T, class P>
void Assign(std::vector<T>& out, const std::vector<P>& in);
template <class P, class T>
void Take(std::vector<P>& out, const std::vector<T>& in);
// The constraint keeps this overload away from std::unique_ptr. Without it, assigning a pair to a
// pointer-held entry would match both this template and the unique_ptr one, with neither more
// specialized, and the call would be ambiguous.
template <class E, class K, class V>
  requires requires(E& entry) { entry.key; }
void Assign(E& out, const std::pair<K, V>& in);
// Constrained for the same reason in the other direction: a std::unique_ptr source has no key
// field, so it goes to the pointer overload first and comes here only once dereferenced.
template <class K, class V, class E>
  requires requires(const E& entry) { entry.key; }
void Take(std::pair<K, V>& out, const E& in);

// Entries that are flatbuffers structs expose key() and value() as functions and not as fields, so
// the generic entry move does not accept them and each gets its own pair of overloads. They stand
// ahead of the vector templates' definitions so that the element calls there can find them.
void Assign(fb::IntToBool& out, const std::pair<int32_t, bool>& in) { out = fb::IntToBool(in.first, in.second); }
void Take(std::pair<int32_t, bool>& out, const fb::IntToBool& in) { out = {in.key(), in.value()}; }
void Assign(fb::LongToInt& out, const std::pair<int64_t, int32_t>& in) { out = fb::LongToInt(in.first, in.second); }
void Take(std::pair<int64_t, int32_t>& out, const fb::LongToInt& in) { out = {in.key(), in.value()}; }
// The nested struct is completed first because the entry's constructor takes it whole.
void Assign(fb::DayEntry& out, const std::pair<int64_t, plain::ChallengeDayData>& in) {
  fb::ChallengeDayData day;
  Assign(day, in.second);
  out = fb::DayEntry(in.first, day);
}
void Take(std::pair<int64_t, plain::ChallengeDayData>& out, const fb::DayEntry& in) {
  out.first = in.key();
  // Goes through the overload for the day struct, which was declared above and is defined further
  // down.
  Take(out.second, in.value());
}

template <class T>
  requires kScalar<T>
void Assign(T& out, const T& in) {
  out = in;
}
template <class T>
  requires kScalar<T>
void Take(T& out, const T& in) {
  out = in;
}

template <class T, class P>
void Assign(std::unique_ptr<T>& out, const P& in) {
  // A fresh object is made on each call, so whatever the pointer held is released and nothing from
  // an earlier save survives. It is made even when the source holds only default values, which
  // means a tree built by Assign has no null where Take expects an object.
  out = std::make_unique<T>();
  Assign(*out, in);
}
template <class P, class T>
void Take(P& out, const std::unique_ptr<T>& in) {
  // An unpacked tree has a null pointer where the buffer left out a table or struct member. The
  // plain form has no way to say "absent", so the conversion stops here and does not pass off a
  // default record as data.
  if (!in) throw std::runtime_error("flatbuffers: member missing");
  Take(out, *in);
}

template <class T, class P>
void Assign(std::vector<T>& out, const std::vector<P>& in) {
  // Resizing first gives each index an object to assign into and drops leftovers: a target of 5
  // elements and a source of 3 ends with 3, and an empty source empties it. Elements are moved by
  // position, so dictionaries held as lists of pairs keep their order and any repeated keys. A
  // std::vector<bool> does not fit, because out[i] is then a temporary proxy that cannot bind to a
  // reference.
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) Assign(out[i], in[i]);
}
template <class P, class T>
void Take(std::vector<P>& out, const std::vector<T>& in) {
  out.resize(in.size());
  // The element type picks the overload. For pointer-held table entries the path is this loop,
  // then the unique_ptr move, then the entry move, then one move each for key and value; a null
  // element throws on the way.
  for (std::size_t i = 0; i < in.size(); ++i) Take(out[i], in[i]);
}

// Dictionary entries that are tables carry key and value fields.
template <class E, class K, class V>
  requires requires(E& entry) { entry.key; }
void Assign(E& out, const std::pair<K, V>& in) {
  // Key and value are converted independently, so a value may itself be a list, a pointer or a
  // whole record.
  Assign(out.key, in.first);
  Assign(out.value, in.second);
}
template <class K, class V, class E>
  requires requires(const E& entry) { entry.key; }
void Take(std::pair<K, V>& out, const E& in) {
  Take(out.first, in.key);
  Take(out.second, in.value);
}

void Assign(fb::MapCardData& out, const plain::MapCardData& in) {
  // Flatbuffers structs are built whole through a positional constructor, so the arguments must
  // follow the schema's field order. Take reads the same fields by name, and the two must agree.
  out = fb::MapCardData(in.CardId, in.AreaType, in.AreaOrder, in.HasFlipped);
}

void Take(plain::MapCardData& out, const fb::MapCardData& in) {
  out.CardId = in.card_id();
  out.AreaType = in.area_type();
  out.AreaOrder = in.area_order();
  out.HasFlipped = in.has_flipped();
}

// Tables, unlike structs, are converted member by member, and overload resolution picks the
// scalar, list or pointer move from each member's type. A member added to the record needs a line
// both here and in the matching Take; if either is left out, the code still compiles and the value
// is lost on the round trip.
void Assign(fb::OperationDataT& out, const plain::OperationData& in) {
  Assign(out.main_card_id, in.MainCardId);
  Assign(out.last_data_list, in.LastDataList);
  Assign(out.now_data_list, in.NowDataList);
}

void Take(plain::OperationData& out, const fb::OperationDataT& in) {
  Take(out.MainCardId, in.main_card_id);
  Take(out.LastDataList, in.last_data_list);
  Take(out.NowDataList, in.now_data_list);
}

// Both members go through the overloads chosen by their types, so nested records inside the lists
// are converted without any loop here.
void Assign(fb::LevelMapDataT& out, const plain::LevelMapData& in) {
  Assign(out.card_area_list, in.CardAreaList);
  Assign(out.operation_step_list, in.OperationStepList);
}

void Take(plain::LevelMapData& out, const fb::LevelMapDataT& in) {
  Take(out.CardAreaList, in.card_area_list);
  Take(out.OperationStepList, in.operation_step_list);
}

void Assign(fb::SettingData& out, const plain::SettingData& in) {
  // The compiler cannot catch two swapped arguments of the same type. If IsAutoFinish and
  // IsAutoHint changed places, a save with true and false would come back as false and true, and
  // only a comparison of the values would show it.
  out = fb::SettingData(in.IsOpenSound, in.IsOpenShake, in.IsOpenClickEffect, in.IsDrawThree, in.IsAutoFinish, in.IsAutoCollectCard, in.IsAutoHint, in.IsLeftHand, in.IsOpenAutoRotateScreen, in.ScreenOrientation);
}

// Reads by accessor name, so the order of these lines does not matter, while the order in the
// constructor call above does.
void Take(plain::SettingData& out, const fb::SettingData& in) {
  out.IsOpenSound = in.is_open_sound();
  out.IsOpenShake = in.is_open_shake();
  out.IsOpenClickEffect = in.is_open_click_effect();
  out.IsDrawThree = in.is_draw_three();
  out.IsAutoFinish = in.is_auto_finish();
  out.IsAutoCollectCard = in.is_auto_collect_card();
  out.IsAutoHint = in.is_auto_hint();
  out.IsLeftHand = in.is_left_hand();
  out.IsOpenAutoRotateScreen = in.is_open_auto_rotate_screen();
  out.ScreenOrientation = in.screen_orientation();
}

void Assign(fb::ThemeDataT& out, const plain::ThemeData& in) {
  Assign(out.cur_front_id, in.CurFrontId);
  Assign(out.cur_table_id, in.CurTableId);
  Assign(out.cur_back_id, in.CurBackId);
  // Lists are copied in full, so the generated tree shares no storage with the plain save.
  Assign(out.owned_themes_list, in.OwnedThemesList);
  Assign(out.table_effect_state, in.TableEffectState);
}

void Take(plain::ThemeData& out, const fb::ThemeDataT& in) {
  Take(out.CurFrontId, in.cur_front_id);
  Take(out.CurTableId, in.cur_table_id);
  Take(out.CurBackId, in.cur_back_id);
  Take(out.OwnedThemesList, in.owned_themes_list);
  Take(out.TableEffectState, in.table_effect_state);
}

void Assign(fb::PlayerAssetDataT& out, const plain::PlayerAssetData& in) {
  Assign(out.is_subscript_clear_ad, in.IsSubscriptClearAd);
  Assign(out.is_subscript_grade1, in.IsSubscriptGrade1);
  Assign(out.is_forever_clear_ad, in.IsForeverClearAd);
  // The only nontrivial part of this record may be its item collection; the overload is picked
  // from the member's type, so changing that type on one side alone fails to compile unless
  // another overload fits.
  Assign(out.owned_item, in.OwnedItem);
  Assign(out.has_got_login_reward_today, in.HasGotLoginRewardToday);
}

void Take(plain::PlayerAssetData& out, const fb::PlayerAssetDataT& in) {
  Take(out.IsSubscriptClearAd, in.is_subscript_clear_ad);
  Take(out.IsSubscriptGrade1, in.is_subscript_grade1);
  Take(out.IsForeverClearAd, in.is_forever_clear_ad);
  Take(out.OwnedItem, in.owned_item);
  Take(out.HasGotLoginRewardToday, in.has_got_login_reward_today);
}

void Assign(fb::PlayerCareerData& out, const plain::PlayerCareerData& in) {
  // Fifteen positional values: the total first, then seven for Draw1 and the same seven in the
  // same order for Draw3. Swapping the two groups would still compile. Unlike the scalar Assign, a
  // constructor call also permits implicit conversions, so a change of width on one side can pass
  // unnoticed.
  out = fb::PlayerCareerData(in.PlayAllGameTimes, in.PlayNormalModeTimes_Draw1, in.WinGameTimes_Draw1, in.BestMoves_Draw1, in.BestTime_Draw1, in.BestScore_Draw1, in.TempWinningStreak_Draw1, in.WinningStreak_Draw1, in.PlayNormalModeTimes_Draw3, in.WinGameTimes_Draw3, in.BestMoves_Draw3, in.BestTime_Draw3, in.BestScore_Draw3, in.TempWinningStreak_Draw3, in.WinningStreak_Draw3);
}

// Each plain member is paired with its accessor by name, which is what exposes a misplaced
// constructor argument above: the value comes back under the wrong member.
void Take(plain::PlayerCareerData& out, const fb::PlayerCareerData& in) {
  out.PlayAllGameTimes = in.play_all_game_times();
  out.PlayNormalModeTimes_Draw1 = in.play_normal_mode_times_draw1();
  out.WinGameTimes_Draw1 = in.win_game_times_draw1();
  out.BestMoves_Draw1 = in.best_moves_draw1();
  out.BestTime_Draw1 = in.best_time_draw1();
  out.BestScore_Draw1 = in.best_score_draw1();
  out.TempWinningStreak_Draw1 = in.temp_winning_streak_draw1();
  out.WinningStreak_Draw1 = in.winning_streak_draw1();
  out.PlayNormalModeTimes_Draw3 = in.play_normal_mode_times_draw3();
  out.WinGameTimes_Draw3 = in.win_game_times_draw3();
  out.BestMoves_Draw3 = in.best_moves_draw3();
  out.BestTime_Draw3 = in.best_time_draw3();
  out.BestScore_Draw3 = in.best_score_draw3();
  out.TempWinningStreak_Draw3 = in.temp_winning_streak_draw3();
  out.WinningStreak_Draw3 = in.winning_streak_draw3();
}

void Assign(fb::PuzzleRewardDataT& out, const plain::PuzzleRewardData& in) {
  Assign(out.belong_activity_id, in.BelongActivityId);
  Assign(out.puzzle_id, in.PuzzleId);
  Assign(out.got_time, in.GotTime);
}

void Take(plain::PuzzleRewardData& out, const fb::PuzzleRewardDataT& in) {
  Take(out.BelongActivityId, in.belong_activity_id);
  Take(out.PuzzleId, in.puzzle_id);
  Take(out.GotTime, in.got_time);
}

// The lines are independent of each other, as each touches one member only. Their order does not
// shape the encoding either, since Pack lays out the table from the schema.
void Assign(fb::PuzzleActivityDataT& out, const plain::PuzzleActivityData& in) {
  Assign(out.cur_activity_id, in.CurActivityId);
  Assign(out.init_activity_end, in.InitActivityEnd);
  Assign(out.activity_state, in.ActivityState);
  Assign(out.level_card_map_data, in.LevelCardMapData);
  Assign(out.has_got_puzzle_blocks, in.HasGotPuzzleBlocks);
  Assign(out.light_up_puzzle_blocks, in.LightUpPuzzleBlocks);
  Assign(out.puzzle_level_list, in.PuzzleLevelList);
  Assign(out.cur_target_id, in.CurTargetId);
  Assign(out.cur_level_id, in.CurLevelId);
  // A dictionary takes two steps, the list move and then an entry move for each pair.
  Assign(out.puzzle_reward_data_dic, in.PuzzleRewardDataDic);
  Assign(out.experienced_activity, in.ExperiencedActivity);
  Assign(out.has_flip_card_list, in.HasFlipCardList);
  Assign(out.puzzle_open_tips_times, in.PuzzleOpenTipsTimes);
  Assign(out.has_show_puzzle_start_ui, in.HasShowPuzzleStartUi);
  Assign(out.cur_play_level_id, in.CurPlayLevelId);
  Assign(out.cur_level_config_id, in.CurLevelConfigId);
  Assign(out.new_level_card_map_data, in.NewLevelCardMapData);
  Assign(out.has_play_level_cfg_id_list, in.HasPlayLevelCfgIdList);
}

// Overwrites each listed member, so nothing an earlier conversion left in them remains. If a
// pointer-held part is missing, the exception leaves the members before it already changed.
void Take(plain::PuzzleActivityData& out, const fb::PuzzleActivityDataT& in) {
  Take(out.CurActivityId, in.cur_activity_id);
  Take(out.InitActivityEnd, in.init_activity_end);
  Take(out.ActivityState, in.activity_state);
  Take(out.LevelCardMapData, in.level_card_map_data);
  Take(out.HasGotPuzzleBlocks, in.has_got_puzzle_blocks);
  Take(out.LightUpPuzzleBlocks, in.light_up_puzzle_blocks);
  Take(out.PuzzleLevelList, in.puzzle_level_list);
  Take(out.CurTargetId, in.cur_target_id);
  Take(out.CurLevelId, in.cur_level_id);
  Take(out.PuzzleRewardDataDic, in.puzzle_reward_data_dic);
  Take(out.ExperiencedActivity, in.experienced_activity);
  Take(out.HasFlipCardList, in.has_flip_card_list);
  Take(out.PuzzleOpenTipsTimes, in.puzzle_open_tips_times);
  Take(out.HasShowPuzzleStartUi, in.has_show_puzzle_start_ui);
  Take(out.CurPlayLevelId, in.cur_play_level_id);
  Take(out.CurLevelConfigId, in.cur_level_config_id);
  Take(out.NewLevelCardMapData, in.new_level_card_map_data);
  Take(out.HasPlayLevelCfgIdList, in.has_play_level_cfg_id_list);
}

// Used as the value inside a DayEntry, whose overloads call this pair directly and not through the
// list move.
void Assign(fb::ChallengeDayData& out, const plain::ChallengeDayData& in) {
  out = fb::ChallengeDayData(in.ChallengeTimes, in.LevelId);
}

void Take(plain::ChallengeDayData& out, const fb::ChallengeDayData& in) {
  out.ChallengeTimes = in.challenge_times();
  out.LevelId = in.level_id();
}

// Mixes plain values with nested records and dictionaries; each line ends in whichever overload
// matches, down to the struct entries defined near the top.
void Assign(fb::DailyChallengeDataT& out, const plain::DailyChallengeData& in) {
  Assign(out.day_challenge_data_dic, in.DayChallengeDataDic);
  Assign(out.cur_play_day_date, in.CurPlayDayDate);
  Assign(out.cur_select_day_date, in.CurSelectDayDate);
  Assign(out.cur_play_card_map_data, in.CurPlayCardMapData);
  Assign(out.played_level_list, in.PlayedLevelList);
  Assign(out.got_medals_dic, in.GotMedalsDic);
}

void Take(plain::DailyChallengeData& out, const fb::DailyChallengeDataT& in) {
  Take(out.DayChallengeDataDic, in.day_challenge_data_dic);
  Take(out.CurPlayDayDate, in.cur_play_day_date);
  Take(out.CurSelectDayDate, in.cur_select_day_date);
  Take(out.CurPlayCardMapData, in.cur_play_card_map_data);
  Take(out.PlayedLevelList, in.played_level_list);
  Take(out.GotMedalsDic, in.got_medals_dic);
}

// Root of the conversion towards flatbuffers, called by Load before anything is packed. The nested
// records, such as UsingThemeData and PuzzleActivityData, descend into the functions above, so
// after this call the tree is complete and independent of the plain save.
void Assign(fb::PlayerDataT& out, const plain::PlayerData& in) {
  Assign(out.online_time, in.OnlineTime);
  Assign(out.offline_time, in.OfflineTime);
  Assign(out.pass_level_count, in.PassLevelCount);
  Assign(out.cur_level_id, in.CurLevelId);
  Assign(out.pass_level_id_dic, in.PassLevelIdDic);
  Assign(out.today_pass_level_count, in.TodayPassLevelCount);
  Assign(out.using_theme_data, in.UsingThemeData);
  // The generated table holds a struct member by pointer, so this goes through the unique_ptr
  // move, which allocates the struct and then fills it.
  Assign(out.setting_data, in.SettingData);
  Assign(out.level_card_map_data, in.LevelCardMapData);
  Assign(out.player_asset_data, in.PlayerAssetData);
  Assign(out.game_login_times, in.GameLoginTimes);
  Assign(out.first_login_time, in.FirstLoginTime);
  Assign(out.has_login_today, in.HasLoginToday);
  Assign(out.cur_score_normal, in.CurScore_Normal);
  Assign(out.cur_steps_normal, in.CurSteps_Normal);
  Assign(out.cur_used_time_normal, in.CurUsedTime_Normal);
  Assign(out.cur_level_used_magic_times, in.CurLevelUsedMagicTimes);
  Assign(out.cur_level_used_hint_times, in.CurLevelUsedHintTimes);
  Assign(out.cur_level_used_undo_times, in.CurLevelUsedUndoTimes);
  Assign(out.best_score_normal, in.BestScore_Normal);
  Assign(out.best_steps_normal, in.BestSteps_Normal);
  Assign(out.best_used_time_normal, in.BestUsedTime_Normal);
  Assign(out.game_mode, in.GameMode);
  Assign(out.puzzle_activity_data, in.PuzzleActivityData);
  Assign(out.player_career_data, in.PlayerCareerData);
  Assign(out.language_type, in.LanguageType);
  Assign(out.has_rate, in.HasRate);
  Assign(out.cur_week_has_register_notify, in.CurWeekHasRegisterNotify);
  Assign(out.cur_year_has_register_notify, in.CurYearHasRegisterNotify);
  Assign(out.got_success_reward_times, in.GotSuccessRewardTimes);
  Assign(out.daily_challenge_data, in.DailyChallengeData);
  Assign(out.new_level_draw_one_difficulty, in.NewLevelDrawOneDifficulty);
  Assign(out.new_level_winning_streak_times, in.NewLevelWinningStreakTimes);
  Assign(out.new_level_draw_three_level_id, in.NewLevelDrawThreeLevelId);
  Assign(out.new_level_difficulty_has_demote, in.NewLevelDifficultyHasDemote);
  Assign(out.check_claim_daily_award, in.CheckClaimDailyAward);
  Assign(out.cur_difficulty_level_use_times, in.CurDifficultyLevelUseTimes);
  Assign(out.cur_difficulty_level_pass_times, in.CurDifficultyLevelPassTimes);
  Assign(out.has_upgrade_difficulty, in.HasUpgradeDifficulty);
  Assign(out.winning_streak_times_normal, in.WinningStreakTimes_Normal);
  Assign(out.winning_streak_show_motivational_words_times, in.WinningStreakShowMotivationalWordsTimes);
  Assign(out.last_score_normal, in.LastScore_Normal);
  Assign(out.last_steps_normal, in.LastSteps_Normal);
  Assign(out.last_used_time_normal, in.LastUsedTime_Normal);
  Assign(out.magic_fragment_pos_list, in.MagicFragmentPosList);
  Assign(out.show_interval_winning_streak_times_normal, in.ShowIntervalWinningStreakTimes_Normal);
}

// Root of the way back, called by Result on an unpacked tree. It copies and does not move, so the
// tree stays intact and can be converted again. A null nested record makes it throw.
void Take(plain::PlayerData& out, const fb::PlayerDataT& in) {
  Take(out.OnlineTime, in.online_time);
  Take(out.OfflineTime, in.offline_time);
  Take(out.PassLevelCount, in.pass_level_count);
  Take(out.CurLevelId, in.cur_level_id);
  Take(out.PassLevelIdDic, in.pass_level_id_dic);
  Take(out.TodayPassLevelCount, in.today_pass_level_count);
  Take(out.UsingThemeData, in.using_theme_data);
  Take(out.SettingData, in.setting_data);
  Take(out.LevelCardMapData, in.level_card_map_data);
  Take(out.PlayerAssetData, in.player_asset_data);
  Take(out.GameLoginTimes, in.game_login_times);
  Take(out.FirstLoginTime, in.first_login_time);
  Take(out.HasLoginToday, in.has_login_today);
  Take(out.CurScore_Normal, in.cur_score_normal);
  Take(out.CurSteps_Normal, in.cur_steps_normal);
  Take(out.CurUsedTime_Normal, in.cur_used_time_normal);
  Take(out.CurLevelUsedMagicTimes, in.cur_level_used_magic_times);
  Take(out.CurLevelUsedHintTimes, in.cur_level_used_hint_times);
  Take(out.CurLevelUsedUndoTimes, in.cur_level_used_undo_times);
  Take(out.BestScore_Normal, in.best_score_normal);
  Take(out.BestSteps_Normal, in.best_steps_normal);
  Take(out.BestUsedTime_Normal, in.best_used_time_normal);
  Take(out.GameMode, in.game_mode);
  Take(out.PuzzleActivityData, in.puzzle_activity_data);
  Take(out.PlayerCareerData, in.player_career_data);
  Take(out.LanguageType, in.language_type);
  Take(out.HasRate, in.has_rate);
  Take(out.CurWeekHasRegisterNotify, in.cur_week_has_register_notify);
  Take(out.CurYearHasRegisterNotify, in.cur_year_has_register_notify);
  Take(out.GotSuccessRewardTimes, in.got_success_reward_times);
  Take(out.DailyChallengeData, in.daily_challenge_data);
  Take(out.NewLevelDrawOneDifficulty, in.new_level_draw_one_difficulty);
  Take(out.NewLevelWinningStreakTimes, in.new_level_winning_streak_times);
  Take(out.NewLevelDrawThreeLevelId, in.new_level_draw_three_level_id);
  Take(out.NewLevelDifficultyHasDemote, in.new_level_difficulty_has_demote);
  Take(out.CheckClaimDailyAward, in.check_claim_daily_award);
  Take(out.CurDifficultyLevelUseTimes, in.cur_difficulty_level_use_times);
  Take(out.CurDifficultyLevelPassTimes, in.cur_difficulty_level_pass_times);
  Take(out.HasUpgradeDifficulty, in.has_upgrade_difficulty);
  Take(out.WinningStreakTimes_Normal, in.winning_streak_times_normal);
  Take(out.WinningStreakShowMotivationalWordsTimes, in.winning_streak_show_motivational_words_times);
  Take(out.LastScore_Normal, in.last_score_normal);
  Take(out.LastSteps_Normal, in.last_steps_normal);
  Take(out.LastUsedTime_Normal, in.last_used_time_normal);
  Take(out.MagicFragmentPosList, in.magic_fragment_pos_list);
  Take(out.ShowIntervalWinningStreakTimes_Normal, in.show_interval_winning_streak_times_normal);
}

// Keeps the save in generated object form, so the writes time packing alone and the reads time
// verification plus unpacking. Conversion to and from the plain form happens only in Load and
// Result.
class FlatbuffersCodec : public Codec {
 public:
  std::string Name() const override { return "flatbuffers"; }

  void Load(const plain::PlayerData& save, bool) override {
    // Starts from a default tree, so a field that Assign does not set cannot keep a value from a
    // previous Load.
    _save = fb::PlayerDataT{};
    Assign(_save, save);
    // A local builder leaves _builder alone, so preparing the encoding does not grow the buffer
    // that WriteReused is meant to grow itself.
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(fb::PlayerData::Pack(builder, &_save));
    // The pointer and size are valid only after Finish. The bytes are copied out because the
    // builder releases its buffer when this function returns.
    _encoded.assign(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
    // Begins empty; the first ReadExisting gives it the save's shape, and later ones unpack over
    // that.
    _existing = std::make_unique<fb::PlayerDataT>();
  }
  std::size_t WriteReused() override {
    // A finished builder must be cleared before it can build again. Clear keeps the allocated
    // buffer, so once it has grown to the size of the save, later calls can pack without enlarging
    // it.
    _builder.Clear();
    _builder.Finish(fb::PlayerData::Pack(_builder, &_save));
    return _builder.GetSize();
  }
  std::size_t WriteFresh() override {
    // Starts with no buffer, so each call pays for the allocation and growth that WriteReused
    // avoids after its first run.
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(fb::PlayerData::Pack(builder, &_save));
    return builder.GetSize();
  }
  // Saves come from disk, so a read verifies the buffer before it touches it.
  void ReadNew() override { _fresh.reset(Verified()->UnPack()); }
  // Unpacks over the kept record, which lets its strings and lists reuse the capacity they already
  // have. Load must have created the record first.
  void ReadExisting() override { Verified()->UnPackTo(_existing.get()); }
  std::size_t EncodedSize() const override { return _encoded.size(); }
  // _fresh is null until the first ReadNew, so passing false requires that call first. Both arms
  // of the conditional are lvalues of one type, so the chosen tree is bound by reference and not
  // copied before the conversion.
  plain::PlayerData Result(bool existing) const override {
    plain::PlayerData out;
    Take(out, existing ? *_existing : *_fresh);
    return out;
  }

 private:
  // Checks offsets and sizes against the buffer's bounds before any accessor follows them, and
  // throws on failure. It runs on each read, so its cost is part of both read timings. The
  // returned pointer refers into _encoded and is valid only while those bytes stay unchanged.
  const fb::PlayerData* Verified() const {
    flatbuffers::Verifier verifier(_encoded.data(), _encoded.size());
    if (!fb::VerifyPlayerDataBuffer(verifier)) throw std::runtime_error("flatbuffers: verification failed");
    return fb::GetPlayerData(_encoded.data());
  }

  fb::PlayerDataT _save;
  std::vector<uint8_t> _encoded;
  // Lives as long as the codec so that its buffer carries over from one WriteReused to the next;
  // the other writers use builders of their own.
  flatbuffers::FlatBufferBuilder _builder;
  std::unique_ptr<fb::PlayerDataT> _fresh;
  std::unique_ptr<fb::PlayerDataT> _existing;
};

}  // namespace

std::unique_ptr<Codec> MakeFlatbuffersCodec() { return std::make_unique<FlatbuffersCodec>(); }

}  // namespace bench
