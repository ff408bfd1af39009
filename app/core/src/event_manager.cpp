/*
 * Keeps registrations in a list per event number and, on a notification, runs their callbacks one
 * after another on the notifying thread, all under one mutex.
 */
#include "core/event_manager.h"

EventManager& EventManager::GetInstance() {
  static EventManager instance;
  return instance;
}

void EventManager::registerEvent(int event, std::shared_ptr<Event> registration) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_[event].push_back(std::move(registration));
}

void EventManager::notifyEvent(int event, void* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = events_.find(event);
  if (it == events_.end()) return;
  // The callbacks run with mutex_ held, so they must not call back into this class.
  for (const auto& reg : it->second)
    if (reg && reg->callback) reg->callback(data);
}

void EventManager::unregisterEvent(int event, const void* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = events_.find(event);
  if (it == events_.end()) return;
  it->second.remove_if([window](const std::shared_ptr<Event>& reg) { return !reg || reg->window == window; });
}
