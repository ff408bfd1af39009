// The process-wide synchronised-control manager: the fleet library object through which a master
// phone window's input reaches the phones under batch control, and the master phone itself.
//
// The master's instance code lives in DataManager (getSyncMasterCode); this manager only changes
// it. The fleet object manages no data centre until batch control hands it a desired state; until
// then its input calls answer -1 and reach nobody.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace fleet_control {
class FleetControl;
}

class FleetControlManager {
 public:
  static FleetControlManager& GetInstance();

  // The fleet object the phone window calls directly for mirrored input (callers include
  // <fleet_control/fleet_control.h> and link fleet_control).
  fleet_control::FleetControl& fleet() { return *fleet_; }

  // Makes code the master: an empty or unchanged code is ignored. In sync mode the desired device
  // list is handed on (see setDesiredListChanged). UI thread.
  void setSyncMaster(const std::string& code);
  // Clears the master when one is set (and hands on a new desired list in sync mode). UI thread.
  void clearSyncMaster();
  // What runs when the desired device list changed while sync mode is on (batch control installs
  // it; nothing by default).
  void setDesiredListChanged(std::function<void()> fn);

 private:
  FleetControlManager();
  ~FleetControlManager();
  std::unique_ptr<fleet_control::FleetControl> fleet_;
  void desiredChanged();
  std::function<void()> desiredChanged_;  // UI thread
};
