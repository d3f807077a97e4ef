#include "engine/window/FrameRenderer.h"

#include <SDL.h>
#include <SDL_image.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/JavaBridge.h"
#include "engine/Player.h"
#include "engine/Screen.h"
#include "engine/UiDrawList.h"
#include "engine/WholeWrite.h"
#include "engine/window/OffscreenCanvas.h"
#include "engine/window/PlayerWindow.h"

namespace {

struct Picture {
  double at = 0.0;
  std::filesystem::path file;
};

// The desktop activity keeps the splash up until the host's "HideSplash" call reaches it, as a phone's
// native splash stays until then. Nothing is asked of a VM that has not started: no call has been made.
class SplashWatch {
 public:
  bool Shown() {
    if (_gone) return false;
    if (!JavaBridge::Started()) return true;
    try {
      JavaClass player(JavaBridge::PlayerClass);
      JavaObject activity = player.GetStaticObject("currentActivity");
      if (!activity) return true;
      _gone = !activity.CallBool("IsSplashShown");
    } catch (const std::exception&) {
      // An activity without a splash of its own.
      _gone = true;
    }
    return !_gone;
  }

 private:
  bool _gone = false;
};

}  // namespace

struct FrameRenderer::State {
  Options options;
  Player* player = nullptr;
  std::unique_ptr<PlayerWindow> window;
  std::unique_ptr<OffscreenCanvas> offscreen;
  std::vector<Picture> pictures;
  SplashWatch splash;
  bool splashShown = true;
  bool closed = false;
  bool imageLibrary = false;
  // A frame painted into the window and not yet shown.
  bool painted = false;
  std::chrono::steady_clock::time_point shownAt{};

  void Say(const std::string& text) const {
    if (options.say) options.say(text);
  }

  void Write(SDL_Surface* frame, const std::filesystem::path& file) const {
    if (!frame) {
      Say("no picture for " + file.string() + ": the frame cannot be read (" + SDL_GetError() + ")");
      return;
    }
    std::error_code ignored;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
    // A file at the name, or none, is replaced only once the new picture is whole, so one that fails
    // leaves an older picture as it was. A link or a device the name stands for is written through,
    // as asked.
    const auto type = std::filesystem::symlink_status(file, ignored).type();
    // A pipe or a socket is no picture file: its open, or its writes, wait on a reader and would hold
    // the frame loop, past the run's limits.
    const auto target = std::filesystem::status(file, ignored).type();
    if (target == std::filesystem::file_type::fifo || target == std::filesystem::file_type::socket) {
      Say("no picture for " + file.string() + ": it is a pipe or a socket, not a file");
      return;
    }
    const bool replace = type == std::filesystem::file_type::regular || type == std::filesystem::file_type::not_found;
    std::string temp, why;
    bool created = false;  // the temporary file is this run's own, to be removed if the picture fails
    SDL_RWops* out = nullptr;
    if (replace) {
      const int fd = CreateTempBeside(file.string(), temp, 0666);
      created = fd >= 0;
      FILE* stream = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
      if (!stream) {
        why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
      } else if (!(out = SDL_RWFromFP(stream, SDL_TRUE))) {
        std::fclose(stream);
      }
    } else {
      out = SDL_RWFromFile(file.string().c_str(), "wb");
    }
    // Saved through a stream closed here: the file's last bytes meet a full disk only when it is
    // closed, which the library's own save does not check.
    const bool saved = out && IMG_SavePNG_RW(frame, out, 0) == 0;
    const bool closed = out && SDL_RWclose(out) == 0;
    if (why.empty() && (!saved || !closed)) why = SDL_GetError();
    if (why.empty() && replace && ::rename(temp.c_str(), file.c_str()) != 0) why = std::strerror(errno);
    if (!why.empty()) {
      if (created) ::unlink(temp.c_str());
      Say("no picture for " + file.string() + ": " + why);
    } else
      Say("picture written to " + file.string() + " (" + std::to_string(frame->w) + "x" + std::to_string(frame->h) + ")");
  }
};

FrameRenderer::FrameRenderer(Options options) : _state(std::make_unique<State>()) {
  _state->options = std::move(options);
  _state->imageLibrary = (IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) != 0;
  if (_state->options.window) {
    auto title = "Vorpel Host - " + Screen::Device().name;
    _state->window = std::make_unique<PlayerWindow>(Screen::Width(), Screen::Height(), title);
  }
}

FrameRenderer::~FrameRenderer() {
  if (_state->player && Player::Exists() && &Player::Current() == _state->player) {
    _state->player->SetFrameDrawer({});
    _state->player->SetFramePresenter({});
  }
  _state->window.reset();
  _state->offscreen.reset();
  if (_state->imageLibrary) IMG_Quit();
}

void FrameRenderer::Attach(Player& player) {
  _state->player = &player;
  player.SetFrameDrawer([this] { DrawFrame(); });
  player.SetFramePresenter([this] { ShowFrame(); });
}

void FrameRenderer::PictureAt(double seconds, std::filesystem::path file) {
  _state->pictures.push_back({seconds, std::move(file)});
  std::stable_sort(_state->pictures.begin(), _state->pictures.end(),
                   [](const Picture& a, const Picture& b) { return a.at < b.at; });
}

std::size_t FrameRenderer::PendingPictures() const { return _state->pictures.size(); }
bool FrameRenderer::HasWindow() const { return _state->window != nullptr; }
bool FrameRenderer::CloseRequested() const { return _state->closed; }
bool FrameRenderer::SplashShown() const { return _state->splashShown; }
std::chrono::steady_clock::time_point FrameRenderer::LastShown() const { return _state->shownAt; }

void FrameRenderer::ShowFrame() {
  State& s = *_state;
  if (!s.window || !s.painted) return;
  s.window->Present();
  s.painted = false;
  s.shownAt = std::chrono::steady_clock::now();
}

void FrameRenderer::DrawFrame() {
  State& s = *_state;
  const double now = s.player ? s.player->Time() : 0.0;
  std::vector<Picture> due;
  while (!s.pictures.empty() && s.pictures.front().at <= now + 1e-9) {
    due.push_back(std::move(s.pictures.front()));
    s.pictures.erase(s.pictures.begin());
  }
  if (!s.window && due.empty()) return;

  s.splashShown = s.splash.Shown();
  const UiDrawList list = UiDrawList::Build(Player::Current().GetScene());
  const int width = Screen::Width();
  const int height = Screen::Height();
  if (s.window) {
    if (s.window->HandleEvents()) s.closed = true;
    s.window->Fit(width, height);
    s.window->Paint(list, s.splashShown);
    if (!due.empty()) {
      SDL_Surface* frame = s.window->ReadFrame();
      for (const auto& picture : due) s.Write(frame, picture.file);
      SDL_FreeSurface(frame);
    }
    // Shown when the next frame begins, at its deadline.
    s.painted = true;
    return;
  }
  try {
    if (!s.offscreen) s.offscreen = std::make_unique<OffscreenCanvas>();
    s.offscreen->Paint(list, s.splashShown, width, height);
  } catch (const std::exception& e) {
    for (const auto& picture : due) s.Say("no picture for " + picture.file.string() + ": " + e.what());
    return;
  }
  for (const auto& picture : due) s.Write(s.offscreen->Frame(), picture.file);
}
