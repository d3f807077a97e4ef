#pragma once

#include <string>

#include "engine/AsyncOperation.h"

enum class OperationStatus { None, Processing, Succeeded, Failed };

// An operation of the asset-package manager: advanced by the manager's per-frame processing on the main
// thread, it finishes with a status and, when it failed, an error text.
class PackageOperation : public AsyncOperation {
 public:
  OperationStatus Status() const { return _status; }
  bool Succeeded() const { return _status == OperationStatus::Succeeded; }
  const std::string& Error() const { return _error; }

 protected:
  friend class AssetPackageManager;
  friend class DestroyPackageOperation;

  // Called once per frame while the operation is running; it calls Succeed or Fail when finished.
  virtual void Tick() {}
  // Called when the operation is dropped before it finished (package destroyed, manager reset).
  virtual void Abort(const std::string& reason) { Fail(reason); }

  void MarkProcessing() { _status = OperationStatus::Processing; }
  void Succeed();
  void Fail(std::string error);

 private:
  OperationStatus _status = OperationStatus::None;
  std::string _error;
};
