#include "host/bridge/HotUpdateCallAotBirdge.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/EngineLog.h"
#include "engine/Preferences.h"
#include "host/bridge/IntegerText.h"
#include "text/TextCodec.h"

HotUpdateCallAotBirdge* HotUpdateCallAotBirdge::Instance = nullptr;
std::int32_t HotUpdateCallAotBirdge::CurOrientation = 0;
// Zero matches neither Portrait (1) nor Landscape (3), so code that switches on this value needs a
// path for it.
ScreenOrientationType HotUpdateCallAotBirdge::CurOrientation_Editor = static_cast<ScreenOrientationType>(0);

namespace {

using Self = HotUpdateCallAotBirdge;

// Every "_" splits, so empty fields keep their places.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  // The parts are views into text, not copies, so the caller's string must outlive them. There is
  // at least one part: empty text gives one empty part, and "7__x" gives "7", "" and "x".
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = text.find(separator, begin);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(begin));
      return parts;
    }
    parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

enum class FieldKind { Int, Text, ApiLevel, Group };
// A row's place in RecordFields is its place in the record, so inserting or reordering rows
// changes which value each key receives. For Int and Text rows the name is also the preference
// key; for ApiLevel and Group rows it is only a label in errors and in the summary.
struct FieldSpec {
  const char* name;
  FieldKind kind;
};

// The remote configuration record, by position.
constexpr std::array<FieldSpec, 18> RecordFields{{
    {Self::SelectLevelConfig, FieldKind::Int},
    {Self::OpenAdShow_GP, FieldKind::Int},
    {Self::OpenAdShowLimit_GP, FieldKind::Int},
    {Self::NewLevelABTest, FieldKind::Int},
    {Self::NewLevelDifficulty, FieldKind::Text},
    {Self::NewPlayerFirstLevelId, FieldKind::Int},
    {Self::LowDeviceLoadAdDelay, FieldKind::Int},
    {Self::SelectAdsByMemory, FieldKind::Int},
    {Self::SelectAdsByVersion, FieldKind::Int},
    {"AndroidApiLevel", FieldKind::ApiLevel},
    {Self::A_FirstGame_Config, FieldKind::Text},
    {Self::A_LevelDifficultyConfig, FieldKind::Text},
    {Self::A_LevelDifficultyParam, FieldKind::Group},
    {Self::B_ColdDifficulty, FieldKind::Text},
    {Self::B_WinTimesConfig, FieldKind::Text},
    {Self::B_WinTimesDifficulty, FieldKind::Text},
    {Self::AB_Test, FieldKind::Text},
    {Self::IapRemoveAdsForever, FieldKind::Text},
}};

// The integers of field 12, by position.
constexpr std::array<const char*, 8> GroupFields{
    Self::A_FirstGame_Time,      Self::A_FirstGame_Moves,  Self::A_FirstGame_Score,
    Self::A_NewLevelUpgradeRate, Self::A_LevelUpgradeRate, Self::A_NewLevelDowngradeRate,
    Self::A_LevelDowngradeRate,  Self::A_ColdDowngradeNum,
};

// Adds the field's place to the parser's message, so the error tells which field stopped the
// record.
std::int32_t ParseField(std::string_view text, const std::string& where) {
  try {
    return IntegerText::ParseInt32(text);
  } catch (const IntegerTextError& e) {
    throw std::invalid_argument("remote configuration record: " + where + ": " + e.what());
  }
}

std::string FieldLabel(std::size_t index, const char* name) {
  return "field " + std::to_string(index) + " (" + name + ")";
}

// A native report that carries a text: a null one is refused before anything changes.
Component::MessageHandler WithText(Self* self, void (Self::*method)(const std::string&), const char* name) {
  // The returned handler keeps a raw pointer to the component, so it must not run after the
  // component is destroyed.
  return [self, method, name](const std::optional<std::string>& text) {
    if (!text)
      throw std::invalid_argument(std::string(name) + " needs a text argument, it received none (null)");
    (self->*method)(*text);
  };
}

}  // namespace

HotUpdateCallAotBirdge::HotUpdateCallAotBirdge() {
  Instance = this;
  // The text is ignored here, so a null one is accepted, unlike in the three reports below.
  RegisterMessage("InitSdkFinish", [this](const std::optional<std::string>&) { InitSdkFinish(); });
  RegisterMessage("GetTarvoDataFid", WithText(this, &Self::GetTarvoDataFid, "GetTarvoDataFid"));
  RegisterMessage("GetRemoteConfigValue",
                  WithText(this, &Self::GetRemoteConfigValue, "GetRemoteConfigValue"));
  RegisterMessage("GetTotalAndAvailableMemory",
                  WithText(this, &Self::GetTotalAndAvailableMemory, "GetTotalAndAvailableMemory"));
}

HotUpdateCallAotBirdge::~HotUpdateCallAotBirdge() {
  // The host never destroys it; a test's player does, and must not leave a dangling Instance.
  if (Instance == this) Instance = nullptr;
}

void HotUpdateCallAotBirdge::AddSdkFinishEvent(HandlerList::Handler action) {
  _initSdkFinishEvent += std::move(action);
}

void HotUpdateCallAotBirdge::AddTarvoDataFinishEvent(HandlerList::Handler action) {
  _initTarvoDataFinishEvent += std::move(action);
}

void HotUpdateCallAotBirdge::AddGetRemoteConfigFinishEvent(HandlerList::Handler finishAction) {
  _getRemoteConfigFinishEvent += std::move(finishAction);
}

void HotUpdateCallAotBirdge::InitSdkFinish() {
  // The flag goes up before the handlers run, so a handler that reads it sees true. If a handler
  // throws, the flag stays up but the log line is not written.
  InitSdkFinishParam = true;
  if (_initSdkFinishEvent) _initSdkFinishEvent.Invoke();
  EngineLog::Info("InitSdkFinish: SDK initialisation has finished and the call has reached the script side");
}

void HotUpdateCallAotBirdge::GetTarvoDataFid(const std::string& fid) {
  // Stored before the handlers run, so they can read the identifier from the preferences.
  Preferences::Current().SetString(PersonFid, fid);
  InitTarvoDataFinishParam = true;
  if (_initTarvoDataFinishEvent) _initTarvoDataFinishEvent.Invoke();
}

void HotUpdateCallAotBirdge::GetRemoteConfigValue(const std::string& value) {
  Preferences& store = Preferences::Current();
  std::vector<std::string_view> fields = Split(value, '_');
  std::string summary;
  for (std::size_t i = 0; i < RecordFields.size(); ++i) {
    const FieldSpec& entry = RecordFields[i];
    if (i >= fields.size())
      throw std::invalid_argument("remote configuration record: " + FieldLabel(i, entry.name) +
                                  " is missing (the record has " + std::to_string(fields.size()) +
                                  " fields, at least " + std::to_string(RecordFields.size()) +
                                  " are needed)");
    std::string_view field = fields[i];
    switch (entry.kind) {
      case FieldKind::Int:
        store.SetInt(entry.name, ParseField(field, FieldLabel(i, entry.name)));
        break;
      case FieldKind::Text:
        store.SetString(entry.name, std::string(field));
        break;
      case FieldKind::ApiLevel:
        AndroidApiLevel = ParseField(field, FieldLabel(i, entry.name));
        break;
      case FieldKind::Group: {
        std::vector<std::string_view> subFields = Split(field, '^');
        for (std::size_t j = 0; j < GroupFields.size(); ++j) {
          std::string where =
              FieldLabel(i, entry.name) + " sub-field " + std::to_string(j) + " (" + GroupFields[j] + ")";
          if (j >= subFields.size())
            throw std::invalid_argument("remote configuration record: " + where +
                                        " is missing (the group has " + std::to_string(subFields.size()) +
                                        " sub-fields, at least " + std::to_string(GroupFields.size()) +
                                        " are needed)");
          store.SetInt(GroupFields[j], ParseField(subFields[j], where));
        }
        break;
      }
    }
    // Every field as received, except the API level, which shows as parsed; control characters are
    // escaped, so that a server's text cannot forge log lines (the stored values keep them).
    summary += i == 0 ? "" : " ,";
    summary += std::string(entry.name) + " = ";
    summary += entry.kind == FieldKind::ApiLevel ? std::to_string(AndroidApiLevel) : TextCodec::Excerpt(field, SIZE_MAX);
  }
  // Handlers still see the flag as it was: it goes up only once they have all run.
  if (_getRemoteConfigFinishEvent) _getRemoteConfigFinishEvent.Invoke();
  GetRemoteConfigFinishParam = true;
  EngineLog::Info(summary);
}

void HotUpdateCallAotBirdge::GetTotalAndAvailableMemory(const std::string& totalMemAndAvailableMem) {
  std::vector<std::string_view> parts = Split(totalMemAndAvailableMem, '_');
  const char* names[] = {"total memory", "available memory"};
  std::int64_t mib[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    std::string where = "memory report \"" + TextCodec::Excerpt(totalMemAndAvailableMem) + "\": part " + std::to_string(i) +
                        " (" + names[i] + ")";
    if (static_cast<std::size_t>(i) >= parts.size()) throw std::invalid_argument(where + " is missing");
    try {
      mib[i] = IntegerText::ParseInt64(parts[i]) / 1048576;
    } catch (const IntegerTextError& e) {
      throw std::invalid_argument(where + ": " + e.what());
    }
  }
  EngineLog::Info("TotalMemory = " + std::to_string(mib[0]) + "\xEF\xBC\x8C" +
                  "AvailableMemory = " + std::to_string(mib[1]));
}

// This method and the ones after it return at once, with no log and no callback, so a caller must
// not wait for a result.
void HotUpdateCallAotBirdge::LogEvent_iOS(const std::string&) {}
void HotUpdateCallAotBirdge::LogEvent_iOS_HasParma(const std::string&, const std::string&) {}
void HotUpdateCallAotBirdge::LogEvent_IOS_ADJ(const std::string&) {}
void HotUpdateCallAotBirdge::LogAdRevenue_IOS(const std::string&, double, const std::string&, std::int32_t,
                                              const std::string&, const std::string&) {}
void HotUpdateCallAotBirdge::RegisterObserver_IOS() {}
void HotUpdateCallAotBirdge::QuerySubscriptions_IOS() {}
void HotUpdateCallAotBirdge::OpenSubscriptionManagement_IOS() {}
void HotUpdateCallAotBirdge::PayForProduct_iOS(const std::string&) {}
void HotUpdateCallAotBirdge::GetAllProductInfo_iOS(const std::string&) {}
void HotUpdateCallAotBirdge::DoRate_iOS() {}
void HotUpdateCallAotBirdge::TriggerVibration_iOS() {}
void HotUpdateCallAotBirdge::ShareContent_iOS() {}
void HotUpdateCallAotBirdge::ShowOpenAd_iOS() {}
void HotUpdateCallAotBirdge::HasOpenAdCache_iOS() {}
