// Numbers under which the desktop client's threads are registered with the kit's thread registry.
#pragma once

enum ThreadId : int {
  THREAD_UI = 0,           // "MainThread": owns every window
  THREAD_TIMER = 1,        // "timer thread"
  THREAD_NET = 2,          // "net thread": service requests, one at a time in queue order
  THREAD_MISC = 3,         // "misc thread"
  THREAD_HTTP = 4,         // "http thread": file downloads and object-storage transfers
  THREAD_HTTP_IMAGE1 = 5,  // "httpimage thread 1": network images
  THREAD_HTTP_IMAGE2 = 6,  // "httpimage thread 2"
};
