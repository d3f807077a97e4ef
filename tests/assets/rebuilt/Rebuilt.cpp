// Built twice with a different REBUILD_STEP: the same module before and after a small source change,
// as successive versions of a game module are.
#include <cstring>
#include <string>

namespace {

const char* Greeting() {
#if REBUILD_STEP == 1
  return "welcome back to the table";
#else
  return "welcome back to the card table";
#endif
}

int Score(int cards, int bonus) {
  int score = 0;
  for (int i = 0; i < cards; ++i) score += (i % 3 == 0) ? bonus : 1;
#if REBUILD_STEP != 1
  if (cards > 10) score += 5;
#endif
  return score;
}

}  // namespace

extern "C" int RebuiltEntry(int cards, int bonus) {
  return Score(cards, bonus) + static_cast<int>(std::strlen(Greeting()));
}

extern "C" const char* RebuiltName() {
  static const std::string name = std::string("rebuilt-") + Greeting();
  return name.c_str();
}
