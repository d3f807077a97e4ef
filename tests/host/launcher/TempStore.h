/*
 * Gives a test its own preferences store on disk for as long as the object lives.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/Preferences.h"

// A fresh data folder with its preferences store made current, removed again afterwards.
class TempStore {
 public:
  TempStore() {
    // Process id and test name keep parallel runs apart; two of these inside one test would share
    // a folder.
    _dir = std::filesystem::temp_directory_path() /
           ("vorpel-launcher-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(_dir);
    _store = std::make_unique<Preferences>(Preferences::FileIn(_dir));
    Preferences::SetCurrent(_store.get());
  }
  ~TempStore() {
    // Detached first, so the current pointer never refers to a destroyed store.
    Preferences::SetCurrent(nullptr);
    _store.reset();
    std::filesystem::remove_all(_dir);
  }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  Preferences& Store() { return *_store; }
  const std::filesystem::path& Dir() const { return _dir; }

 private:
  std::filesystem::path _dir;
  std::unique_ptr<Preferences> _store;
};
