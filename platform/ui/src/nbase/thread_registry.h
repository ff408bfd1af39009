#pragma once
// Process-wide table of registered framework threads by number.

#include <map>
#include <memory>
#include <mutex>

namespace nbase {

class FrameworkThread;
class MessageLoop;

class ThreadRegistry {
 public:
  static ThreadRegistry& Get();
  bool Add(int id, FrameworkThread* thread, const std::shared_ptr<MessageLoop>& loop);
  bool Remove(FrameworkThread* thread);
  void RemoveThread(FrameworkThread* thread) { Remove(thread); }
  std::shared_ptr<MessageLoop> Find(int id);
  int IdOf(const FrameworkThread* thread);

 private:
  struct Entry {
    FrameworkThread* thread;
    std::weak_ptr<MessageLoop> loop;
  };
  std::mutex lock_;
  std::map<int, Entry> threads_;  // guarded by lock_
};

}  // namespace nbase
