/*
 * Both endings set the status before Complete and do nothing once the operation is done.
 */
#include "assets/PackageOperation.h"

void PackageOperation::Succeed() {
  if (IsDone()) return;
  _status = OperationStatus::Succeeded;
  Complete();
}

void PackageOperation::Fail(std::string error) {
  if (IsDone()) return;
  _status = OperationStatus::Failed;
  _error = std::move(error);
  Complete();
}
