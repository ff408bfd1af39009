#include "core/fleet_control_manager.h"

#include <fleet_control/fleet_control.h>

#include "core/data_manager.h"

FleetControlManager::FleetControlManager() : fleet_(std::make_unique<fleet_control::FleetControl>()) {}
FleetControlManager::~FleetControlManager() = default;

FleetControlManager& FleetControlManager::GetInstance() {
  static auto* manager = new FleetControlManager();
  return *manager;
}

void FleetControlManager::setSyncMaster(const std::string& code) {
  DataManager& store = DataManager::GetInstance();
  if (code.empty() || code == store.getSyncMasterCode()) return;
  store.setSyncMasterCode(code);
  if (store.isSyncMode()) desiredChanged();
}

void FleetControlManager::clearSyncMaster() {
  DataManager& store = DataManager::GetInstance();
  if (store.getSyncMasterCode().empty()) return;
  store.setSyncMasterCode(std::string());
  if (store.isSyncMode()) desiredChanged();
}

void FleetControlManager::setDesiredListChanged(std::function<void()> fn) { desiredChanged_ = std::move(fn); }

void FleetControlManager::desiredChanged() {
  if (desiredChanged_) desiredChanged_();
}
