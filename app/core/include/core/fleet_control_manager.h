// The process-wide synchronised-control manager: the one owner of the client's
// fleet_control::FleetControl. In sync mode the phones that follow the master are handed to the
// fleet object as a desired list per data centre; a worker thread of the manager reconciles the
// fleet object with the latest list, and forgets a data centre whose multi-server link dropped or
// fell back, then reconciles again after a pause that grows while those passes keep failing.
//
// The master's instance code lives in DataManager (getSyncMasterCode); this manager changes it.
// The fleet object is lent to the phone window (mirrored input) and the clipboard board (counts).
//
// Threads: every public operation but the fleet object's events runs on the UI thread. The worker
// starts with the first list or reset posted and ends in Shutdown, which the program runs before
// the player runtime stops (the destructor runs it too). Shutdown first detaches the event
// receiver (no event reaches the manager once that returns), then stops and joins the worker (a
// pass in progress finishes), then drops the fleet object's data centres, which stops their
// phones. After Shutdown every operation is accepted and does nothing more.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fleet_control/fleet_control.h>

class DataManager;

// The worker's clock: the pause before a pass that only resets data centres waits on it.
class IFleetWorkerClock {
 public:
  virtual ~IFleetWorkerClock() = default;
  // Waits on cv (lock held) until wake() holds or `pause` has passed on this clock; returns wake().
  virtual bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       std::chrono::milliseconds pause, const std::function<bool()>& wake) = 0;
};

class FleetControlManager {
 public:
  using BridgeFactory = std::function<std::unique_ptr<fleet_control::ISdkBridge>()>;

  // The pause before the n-th consecutive failing reset pass (n from 0): 3 s doubled per failure,
  // at most 48 s.
  static std::chrono::milliseconds BackoffPause(int failures);

  // The program's manager, made on first use over the store of DataManager::GetInstance and the
  // player library's bridges. Never destroyed: ShutdownInstance ends its work.
  static FleetControlManager& GetInstance();
  // Shutdown of the program's manager when it was ever made (UI thread, before the player
  // runtime stops).
  static void ShutdownInstance();

  // A manager of its own (tests, benches): bridges from `factory` (empty: the player library's),
  // pauses on `clock` (null: the steady clock).
  FleetControlManager(DataManager& store, BridgeFactory factory, std::shared_ptr<IFleetWorkerClock> clock);
  ~FleetControlManager();
  FleetControlManager(const FleetControlManager&) = delete;
  FleetControlManager& operator=(const FleetControlManager&) = delete;

  // The fleet object, for mirrored input and counting managed phones. Valid as long as the
  // manager (also after Shutdown, when it manages nothing). UI thread.
  fleet_control::FleetControl& fleetControl() { return *fleet_; }
  fleet_control::FleetControl& fleet() { return *fleet_; }

  // Whether the phones' soft keyboard is shown (copied into every list built afterwards).
  void setShowKeyboard(bool show);
  bool showKeyboard() const { return showKeyboard_; }
  // Makes code the master: an empty or unchanged code is ignored; in sync mode a new list is posted.
  void setSyncMaster(const std::string& code);
  // Clears the master when one is set; in sync mode a new list is posted.
  void clearSyncMaster();
  // Replaces the phones that follow the master (the empty code is dropped). An unchanged set posts
  // nothing unless the fleet object has phones waiting to be connected again.
  void updateControlledDevices(std::unordered_set<std::string> codes);
  // No phone follows the master: posts an empty list, which releases every data centre.
  void clearControlledDevices();
  std::unordered_set<std::string> controlledDevices() const;

  // The desired list from the store's multi-control groups, the master and the controlled set.
  // Data centres without a phone to manage, or without a multi-server record, are left out.
  std::vector<fleet_control::FleetControl::DesiredIdc> buildDesiredIdcList() const;
  // Hands the list to the worker; a list posted earlier and not yet taken is dropped.
  void postDesiredIdcList(std::vector<fleet_control::FleetControl::DesiredIdc> list);
  // Queues a reset of the data centre the fleet object numbers idcId (any thread).
  void queueIdcReset(int idcId);

  // Ends the manager's work (see the top of this file); safe twice.
  void Shutdown();

  // Lists posted and passes the worker completed (tests and benches).
  uint64_t postsMade() const;
  uint64_t passesDone() const;
  // The failure count of the worker's reset passes (0 to 4).
  int failureCount() const;

 private:
  class Callback;

  void ensureWorker();  // worker mutex held
  void workerLoop();

  DataManager& store_;
  BridgeFactory factory_;
  std::shared_ptr<IFleetWorkerClock> clock_;
  std::unique_ptr<fleet_control::FleetControl> fleet_;

  mutable std::mutex deviceMutex_;
  std::unordered_set<std::string> controlled_;  // guarded by deviceMutex_
  std::atomic<bool> showKeyboard_{true};

  std::shared_ptr<Callback> callback_;

  mutable std::mutex workerMutex_;
  std::condition_variable workerCond_;
  bool stop_ = false;                                                // guarded by workerMutex_
  bool pending_ = false;                                             // guarded by workerMutex_
  std::vector<fleet_control::FleetControl::DesiredIdc> pendingList_;  // guarded by workerMutex_
  std::unordered_set<int> resets_;                                   // guarded by workerMutex_
  uint64_t posts_ = 0;                                               // guarded by workerMutex_
  uint64_t passes_ = 0;                                              // guarded by workerMutex_
  int failures_ = 0;                                                 // guarded by workerMutex_
  std::thread worker_;                                               // started under workerMutex_
  std::vector<fleet_control::FleetControl::DesiredIdc> current_;  // worker thread only
  bool shutDown_ = false;                                          // UI thread
};
