// The desktop client's publish-and-subscribe hub.
//
// Listeners run on the publisher's thread while the hub's one lock is held; that lock is not
// re-entrant, so a listener must not register, unregister or notify from inside its callback.
// A listener that touches a window posts that work to the UI thread.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

enum emEventType : int {
  EVENT_DEVICE_CHANGED = 0,
  EVENT_UPLOAD_STATE = 5,
  EVENT_OPEN_PAY = 6,
  EVENT_SHOW_MESSAGE = 7,  // data: const std::wstring*
  EVENT_GROUP_CHANGED = 8,
  EVENT_ACTIVITY_OPEN = 9,
  EVENT_LOGIN_SUCCESS = 11,
  EVENT_RENEW_SELECT = 13,
  EVENT_MACRO_STATUS = 14,  // data: const char* (UTF-8 JSON)
  EVENT_RECORD_PLAN_CHANGED = 15,
};

struct Event {
  const void* window = nullptr;  // identifies the registration; never dereferenced
  std::function<void(void*)> callback;
};

class EventManager {
 public:
  static EventManager& GetInstance();

  void registerEvent(int event, std::shared_ptr<Event> registration);
  // Calls every callback registered for event, in registration order, before returning.
  void notifyEvent(int event, void* data);
  // Removes every registration of event whose window is window.
  void unregisterEvent(int event, const void* window);

 private:
  std::mutex mutex_;
  std::map<int, std::list<std::shared_ptr<Event>>> events_;  // guarded by mutex_
};
