-- The task manager of the client and its scheduler coroutine, which the macro command thread
-- resumes after each command and when g_task_mgr:next_step_ms() says a step is due.
g_task_mgr = TaskManager.new({})

local function step()
  if g_task_mgr:has_active() then g_task_mgr:tick() end
end

-- An error of a step (the engine's memory used up while the manager itself worked, the budget of
-- the call met) ends that step, never the scheduler: the tasks go on at the next one. The
-- collection after it is counted against that budget too, so it is protected as well.
local function report(err)
  if 日志 then 日志("[ERROR] scheduler step: " .. tostring(err)) end
end

local function scheduler_main()
  while true do
    local ok, err = pcall(step)
    if not ok then
      pcall(collectgarbage, "collect")
      pcall(report, err)
    end
    coroutine.yield()
  end
end

g_scheduler_co = coroutine.create(scheduler_main)

-- Called by the client when it finds g_scheduler_co dead, with the error that ended it: the task
-- whose turn it was fails, and a new scheduler takes over the others.
function g_restart_scheduler(err)
  pcall(g_task_mgr._scheduler_ended, g_task_mgr, err)
  g_scheduler_co = coroutine.create(scheduler_main)
end
if jit then jit.off() end
G_TASK_SYSTEM_INITED = true
if 日志 then 日志("[Lua] TaskManager 初始化完成") end
