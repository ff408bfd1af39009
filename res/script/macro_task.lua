-- The macro task manager: when each plan starts, its rounds and steps on the chosen phones, the
-- replay of recordings on their recorded timeline, and the status of the tasks.
--
-- Every plan runs in a coroutine of its own. Waits run to a deadline on the steady clock of the
-- bridge, which counts the time the computer sleeps; a start at a clock time is measured on the
-- clock itself, read again at least once a minute. While far from a deadline the task yields (a
-- stop or pause takes effect at once, the command wakes the scheduler); the last stretch is one
-- sleep to the deadline itself. A sleeping task notes when it wants to be resumed, so the
-- scheduler rests until the nearest such moment instead of coming back every 100 ms
-- (next_step_ms). A task also gives way after every step (each round ends with one), and a replay
-- at least every 100 ms (TURN_MS), due again at once, so that a stop or pause never waits for a run
-- of steps or of close recorded commands.
-- Work is bounded as well as time: a task's turn gives way once it has done TURN_WORK instructions
-- (a replay between two commands, the decode of a recording every few hundred values), and a
-- scheduler step resumes no further task once it has done STEP_WORK, the next step going on with
-- the tasks it did not reach. Recordings are decoded one at a time, in turns, so that six of the
-- longest started together fit the engine's memory and none holds the others.
-- A task whose coroutine fails ends "failed" and the others go on. Only the program's own bindings
-- are used: the global table "bridge", the table "phone" and the functions "日志" and "状态通知".

local json = require("json")

-- The work of the engine's call under way, in instructions (0 without the engine's module: turns
-- are then bounded by time alone).
local engine_ok, engine = pcall(require, "engine")
local work = (engine_ok and type(engine) == "table" and engine.work) or function() return 0 end

MacroTaskType = { MTT_IMM = 0, MTT_SCHEDULED = 1, MTT_RANDOM = 2 }
TimeUnitType = { TUT_HOUR = 0, TUT_MINUTE = 1, TUT_SECOND = 2 }
MCT_BACK, MCT_HOME, MCT_RECORD = 7, 8, 9

COMMAND_MAP = {
  "安装应用", "卸载应用", "启动应用", "关闭应用", "重启设备", "恢复出厂", "返回上步", "回到桌面", "运行录屏",
}

-- The operations a recording may hold, each the name of a phone object's method. A recording is
-- outside input: an action is called only when it is one of these.
local RECORD_ACTIONS = {
  ["触控事件"] = true, ["按键事件"] = true, ["设置清晰度"] = true, ["摇一摇"] = true,
  ["发送文字"] = true, ["发送剪切板"] = true,
}

-- Waits closer to their deadline than this end in one sleep to the deadline instead of a yield
-- (the scheduler's own wake-up is less punctual than the bridge's deadline sleep).
local LAST_STRETCH_MS = 200
-- How long a replay goes on sending in one turn before it gives way: a recording of commands closer
-- together than the last stretch still lets commands (stop, pause, status) and the other tasks in
-- about this often.
local TURN_MS = 100
-- Instructions a task's turn may take before it gives way, and a scheduler step before it resumes
-- no further task: a step stays within some 5 million instructions (about 100 ms of the
-- interpreter).
local TURN_WORK = 2000000
local STEP_WORK = 2000000

local unpack = unpack or table.unpack

local function log(fmt, ...)
  local text = string.format(fmt, ...)
  if 日志 then 日志(text) else print(text) end
end

local function now_ms()
  if bridge and bridge.GetTickMs then return bridge.GetTickMs() end
  return os.clock() * 1000
end

-- Resumes a task's coroutine for a new turn (its replay notes when it first sent something).
local function resume_task(task)
  task.turn_at = nil
  task.turn_work = work()
  return coroutine.resume(task.co)
end

-- Whether the task's turn has done its share of work.
local function turn_done(task)
  return work() - (task.turn_work or 0) >= TURN_WORK
end

-- Sleeps until the steady-clock instant d (ms); without the bridge's deadline sleep, in short
-- relative sleeps, else busy.
local function sleep_to(d)
  if bridge and bridge.SleepUntil then
    bridge.SleepUntil(d)
    return
  end
  while true do
    local left = d - now_ms()
    if left <= 0 then return end
    if bridge and bridge.SleepMs then bridge.SleepMs(math.ceil(left)) end
  end
end

math.randomseed(os.time())

-- The client calls into g_task_mgr: its metatable and the class's cannot be changed by a script.
TaskManager = setmetatable({}, { __metatable = false })
TaskManager.__index = TaskManager
TaskManager.__metatable = false

-- The local wall-clock time as os.date("*t") gives it, and the wall clock in seconds since 1970
-- (tests replace both).
TaskManager._local_time = function() return os.date("*t") end
TaskManager._wall_seconds = function() return os.time() end

function TaskManager.new(devices)
  local self = setmetatable({}, TaskManager)
  self.devices = devices or {}
  self.tasks = {}
  self._tick_interval = 0.5
  return self
end

-- ---- time ----

local function unpack_clock(w)
  w = tonumber(w) or 0
  local hour = math.floor(w / 256)
  return hour, w - hour * 256
end

local function minutes_of(w)
  local h, m = unpack_clock(w)
  return h * 60 + m
end

local function clock_text(w)
  local h, m = unpack_clock(w)
  return string.format("%02d:%02d", h, m)
end

function TaskManager:_now_minutes()
  local t = self._local_time()
  return t.hour * 60 + t.min, t.hour * 3600 + t.min * 60 + t.sec
end

function TaskManager:_in_window(begin_w, end_w)
  local now = self:_now_minutes()
  local b, e = minutes_of(begin_w), minutes_of(end_w)
  if b <= e then return now >= b and now <= e end
  return now >= b or now <= e
end

-- Whether a scheduled plan's start has come: now lies in its window. Without an end time (0) the
-- window runs from the start to the end of the day: midnight comes before a later start, it does
-- not end a window that wraps to it (a start of 00:00 itself keeps its one minute).
function TaskManager:_has_begun(begin_w, end_w)
  local b = minutes_of(begin_w)
  if minutes_of(end_w) == 0 and b > 0 then return self:_now_minutes() >= b end
  return self:_in_window(begin_w, end_w)
end

-- Seconds until the clock time h:m (tomorrow when it has passed today).
function TaskManager:_seconds_until(minutes)
  local _, secs = self:_now_minutes()
  local wait = minutes * 60 - secs
  if wait < 0 then wait = wait + 86400 end
  return wait
end

-- How long a wait for a clock time sleeps on the steady clock before it reads the clock again (s):
-- a clock set anew, or one that went on while the steady clock did not, is noticed within this.
local CLOCK_CHECK_S = 60

local function unit_seconds(unit)
  if unit == TimeUnitType.TUT_HOUR then return 3600 end
  if unit == TimeUnitType.TUT_MINUTE then return 60 end
  return 1
end

local function round_interval(plan)
  local packed = tonumber(plan.intervalTime) or 0
  local hi, lo = math.floor(packed / 256) % 256, packed % 256
  local a, b = math.min(hi, lo), math.max(hi, lo)
  local v = a == b and a or math.random(a, b)
  return v * unit_seconds(plan.unitType)
end

-- ---- waits ----

-- Waits until the steady-clock instant d (ms). A pause holds the wait and moves its deadline (and
-- the timeline's start, when given) by the time paused. False when the task was stopped.
function TaskManager:_sleep_until(task, d, timeline)
  while true do
    if task.status == "stopped" then
      log("  [Task #%d] stop signal during wait, abort", task.id)
      return false
    end
    local held = task.held_ms or 0
    if task.status == "paused" then
      coroutine.yield("paused")
    else
      local now = now_ms()
      local left = d - now
      if left > LAST_STRETCH_MS then
        -- Resumed when the last stretch begins (or at once by a command).
        task.wake_at = d - LAST_STRETCH_MS
        coroutine.yield("sleeping")
        task.wake_at = nil
      elseif (task.turn_at and now - task.turn_at >= TURN_MS) or turn_done(task) then
        -- This turn has replayed long enough, or done its share of work: give way, due again at once.
        task.wake_at = now
        coroutine.yield("step")
        task.wake_at = nil
      elseif left <= 0 then
        return true
      else
        sleep_to(d)
        return task.status ~= "stopped"
      end
    end
    -- Time paused while suspended here does not count.
    local moved = (task.held_ms or 0) - held
    if moved > 0 then
      d = d + moved
      if timeline then timeline.start = timeline.start + moved end
    end
  end
end

-- Gives way to the scheduler after a step, due again at once: a command queued meanwhile (stop,
-- pause, status) is taken before the next step. False when the task was stopped.
function TaskManager:_give_way(task)
  task.wake_at = now_ms()
  coroutine.yield("step")
  task.wake_at = nil
  while task.status == "paused" do coroutine.yield("paused") end
  return task.status ~= "stopped"
end

-- A decoding task keeps the decoder while it runs (a paused one lets the next task decode).
local ACTIVE_DECODER = { running = true }
-- Raised through long work that a stop ends.
local STOPPED = setmetatable({}, { __tostring = function() return "stopped" end })

-- Gives way in the middle of some long work when the turn has done its share: due again at once,
-- held while paused. A stop ends the work (raises STOPPED).
function TaskManager:_pause_work(task)
  if not turn_done(task) and task.status ~= "paused" and task.status ~= "stopped" then return end
  if task.status == "running" then
    task.wake_at = now_ms()
    coroutine.yield("step")
    task.wake_at = nil
  end
  while task.status == "paused" do coroutine.yield("paused") end
  if task.status == "stopped" then error(STOPPED, 0) end
end

-- Decodes a recording's text in turns, one recording at a time: a task whose turn it is not waits,
-- due again at once. Nil when the task was stopped meanwhile; a malformed text or the engine's
-- memory used up raises.
function TaskManager:_decode_record(task, data)
  while self._decoding and self._decoding ~= task and ACTIVE_DECODER[self._decoding.status] do
    task.wake_at = now_ms()
    coroutine.yield("step")
    task.wake_at = nil
    while task.status == "paused" do coroutine.yield("paused") end
    if task.status == "stopped" then return nil end
  end
  self._decoding = task
  local ok, record = pcall(json.decode, data, function() self:_pause_work(task) end)
  if self._decoding == task then self._decoding = nil end
  if ok then return record end
  if record == STOPPED then return nil end
  error(record, 0)
end

function TaskManager:_interruptible_sleep(task, seconds)
  local ok = self:_sleep_until(task, now_ms() + seconds * 1000)
  if not ok then log("  [Task #%d] 检测到停止信号, 终止", task.id) end
  return ok
end

-- Waits `seconds` of the wall clock (up to a clock time): measured on the clock, so that the time
-- the computer slept, or a clock set anew, counts. A pause moves the end by the time paused. False
-- when the task was stopped.
function TaskManager:_wait_for_clock(task, seconds)
  local due = self._wall_seconds() + seconds
  while true do
    local left = due - self._wall_seconds()
    if left <= 0 then return true end
    local held = task.held_ms or 0
    if not self:_interruptible_sleep(task, math.min(left, CLOCK_CHECK_S)) then return false end
    due = due + ((task.held_ms or 0) - held) / 1000
  end
end

-- ---- phones ----

local phone_cache = setmetatable({}, { __mode = "v" })

function 查询云手机(id)
  local obj = phone_cache[id]
  if obj and obj:IsValid() then return obj end
  obj = bridge and bridge.GetPhoneObject(id) or nil
  if obj then phone_cache[id] = obj end
  return obj
end

-- ---- steps ----

-- Replays a recording (decoded) on the devices on one timeline: each command at its recorded offset
-- from the start. False when the task was stopped.
function TaskManager:_execute_record_script(task, record, devices)
  if type(record) ~= "table" or type(record.commands) ~= "table" then return true end
  local phones = {}
  for i = 1, #devices do phones[i] = bridge.GetPhoneObject(devices[i]) end
  local delay_name = bridge.GetDelayAction()
  local timeline = { start = now_ms() }
  local target = 0
  for _, command in ipairs(record.commands) do
    if task.status == "stopped" then
      log("  [Record] 任务被停止，终止录屏执行")
      return false
    end
    if type(command) == "table" then
      local action = command.action
      local params = type(command.params) == "table" and command.params or {}
      if action == delay_name then
        target = target + (tonumber(params[1]) or 0)
      else
        if not self:_sleep_until(task, timeline.start + target, timeline) then return false end
        task.turn_at = task.turn_at or now_ms()
        if type(action) == "string" and RECORD_ACTIONS[action] then
          for i = 1, #devices do
            local obj = phones[i]
            if obj and obj:IsValid() then obj[action](obj, unpack(params)) end
          end
        else
          log("  [WARN] unregistered record action: %s", tostring(action))
        end
      end
    end
  end
  return true
end

function TaskManager:_execute_command(task, kind, name, devices)
  if #devices == 0 then
    log("  [WARN] 设备列表为空, 跳过")
    return
  end
  if not COMMAND_MAP[kind] then
    log("  [WARN] 未知命令 type=%d (%s)", tonumber(kind) or -1, tostring(name))
    return
  end
  local command = COMMAND_MAP[kind]
  if kind == MCT_BACK or kind == MCT_HOME then
    for i, id in ipairs(devices) do
      log("    -> bridge.%s(设备[%s]), index:%d", command, tostring(id), i)
      local obj = 查询云手机(id)
      if obj then obj[command](obj) end
    end
    return
  end
  if type(phone) ~= "table" then
    log("  [ERROR] phone 全局对象未注册, 无法执行: %s", command)
    return
  end
  local fn = phone[command]
  if type(fn) ~= "function" then
    log("  [ERROR] phone.%s 未注册", command)
    return
  end
  for i, id in ipairs(devices) do
    log("    -> phone.%s(设备[%s]), index:%d", command, tostring(id), i)
    local ok, err = pcall(fn, id)
    if not ok then log("    [ERROR] %s", tostring(err)) end
  end
end

local MODE_WORDS = { [0] = "立即", [1] = "定时", [2] = "随机" }

function TaskManager:_execute_plan(task)
  local plan = task.plan
  local devices = task.devices or self.devices
  log("\n" .. string.rep("=", 50))
  log("[Task #%d] 方案: %s", task.id, tostring(plan.planName))
  log("  模式: %s | 次数: %d | 轮间隔: %d", MODE_WORDS[plan.executeMode] or "未知", tonumber(plan.executeNum) or 0,
      tonumber(plan.intervalTime) or 0)

  local steps = plan.stepData
  if type(steps) == "string" then
    local ok, decoded = pcall(json.decode, steps)
    steps = ok and decoded or nil
  end
  if type(steps) ~= "table" or #steps == 0 then
    log("[WARN] stepData 为空, 跳过")
    return
  end
  log("  步骤数: %d", #steps)

  local mode = plan.executeMode
  if mode == MacroTaskType.MTT_SCHEDULED then
    log("  定时模式: 目标 %s", clock_text(plan.beginTime))
    if not self:_has_begun(plan.beginTime, plan.endTime) then
      local wait = self:_seconds_until(minutes_of(plan.beginTime))
      log("  等待 %d 秒至 %s...", wait, clock_text(plan.beginTime))
      if not self:_wait_for_clock(task, wait) then return end
    end
  elseif mode == MacroTaskType.MTT_RANDOM then
    local b, e = minutes_of(plan.beginTime), minutes_of(plan.endTime)
    local range = b <= e and e - b or (1440 - b) + e
    local target = (b + math.random(0, range)) % 1440
    local wait = self:_seconds_until(target)
    log("  随机模式: %s, 等待 %d 秒...", string.format("%02d:%02d", math.floor(target / 60), target % 60), wait)
    if not self:_wait_for_clock(task, wait) then return end
  else
    log("  立即执行")
  end

  local between_rounds = round_interval(plan)
  local rounds = tonumber(plan.executeNum)
  if not rounds then error("executeNum missing", 0) end
  -- Rounds keep to the window: a random plan's end time is always one (00:00 is midnight); a
  -- scheduled plan has one unless it is 0 (the editor shows that mode no end time and saves 0).
  local bounded = mode == MacroTaskType.MTT_RANDOM or
      (mode == MacroTaskType.MTT_SCHEDULED and (tonumber(plan.endTime) or 0) ~= 0)
  for round = 1, rounds do
    if task.status == "stopped" then return end
    if bounded and not self:_in_window(plan.beginTime, plan.endTime) then
      log("  [Task #%d] 超出时间窗口, 终止", task.id)
      return
    end
    log("\n  --- 第 %d/%d 轮 ---", round, rounds)
    for i, step in ipairs(steps) do
      if task.status == "stopped" then return end
      local kind = type(step) == "table" and tonumber(step.type) or -1
      local name = type(step) == "table" and step.stepName or nil
      log("  [步骤 %d/%d] %s (type=%d)", i, #steps, tostring(name), kind)
      if kind == MCT_RECORD then
        local id = step.record_id or step.recordId
        if id == nil or id == json.null then
          log("  [WARN] 录屏步骤缺少 record_id, 跳过")
        else
          local data = bridge.GetRecordData(id)
          if not data then
            log("  [WARN] 未能从数据库获取录屏数据 id=%s", tostring(id))
          else
            local record = self:_decode_record(task, data)
            data = nil  -- the text is not kept for the length of the replay
            if record == nil then
              log("  [Record] 任务被停止，终止录屏执行")
              return
            end
            if not self:_execute_record_script(task, record, devices) then return end
          end
        end
      else
        self:_execute_command(task, kind, name, devices)
      end
      if not self:_give_way(task) then return end
      if i < #steps and type(step) == "table" then
        local wait = (tonumber(step.intvTime) or 0) * unit_seconds(tonumber(step.unitType) or TimeUnitType.TUT_SECOND)
        if wait > 0 then
          log("  ... 等待 %d 秒", wait)
          if not self:_interruptible_sleep(task, wait) then return end
        end
      end
    end
    if round < rounds and between_rounds > 0 then
      log("  本轮完成, 等待 %d 秒...", between_rounds)
      if not self:_interruptible_sleep(task, between_rounds) then return end
    end
  end
  log("\n  [Task #%d] 方案 [%s] 执行完毕", task.id, tostring(plan.planName))
end

-- ---- the manager's operations ----

local ACTIVE = { pending = true, running = true, paused = true }

function TaskManager:_find(id)
  id = tonumber(id)
  for i, task in ipairs(self.tasks) do
    if task.id == id then return task, i end
  end
end

function TaskManager:add_plan(plan_json, devices, imm_execute)
  local decoded = json.decode(plan_json)
  if not decoded or decoded == json.null then
    log("[ERROR] add_plan: JSON 解析失败")
    return -1
  end
  local plans = (type(decoded) == "table" and decoded.planName ~= nil) and { decoded } or decoded
  if type(plans) ~= "table" then
    log("[ERROR] add_plan: JSON 解析失败")
    return -1
  end
  local ids = {}
  for _, plan in ipairs(plans) do
    local id = type(plan) == "table" and tonumber(plan.id) or nil
    local old, index = self:_find(id)
    if id == nil then
      log("[ERROR] add_plan: 方案缺少 id")
    elseif old and ACTIVE[old.status] then
      -- A plan runs at most once at a time: stop and status by id must reach the one running.
      log("[TaskManager] 方案 #%d [%s] 已在执行中, 忽略重复添加", id, tostring(old.plan.planName))
    else
      if old then table.remove(self.tasks, index) end
      local task = { id = id, plan = plan, devices = devices, status = "pending" }
      self.tasks[#self.tasks + 1] = task
      log("[TaskManager] 添加方案 #%d [%s] (设备数: %d, 状态: pending)", id, tostring(plan.planName),
          #(devices or self.devices))
      ids[#ids + 1] = id
    end
  end
  if #plans == 1 and type(decoded) == "table" and decoded.planName ~= nil then return ids[1] or -1 end
  return ids
end

function TaskManager:pause(id)
  local task = self:_find(id)
  if task and task.status == "running" then
    task.status = "paused"
    task.paused_at = now_ms()
    log("[TaskManager] 方案 #%d [%s] 已暂停", task.id, tostring(task.plan.planName))
    return true
  end
  return false
end

function TaskManager:resume(id)
  local task = self:_find(id)
  if task and task.status == "paused" then
    task.status = "running"
    task.held_ms = (task.held_ms or 0) + (now_ms() - (task.paused_at or now_ms()))
    log("[TaskManager] 方案 #%d [%s] 已恢复", task.id, tostring(task.plan.planName))
    return true
  end
  return false
end

-- What the plan window shows of a failure's reason (a tooltip and a line of a box): a reason is
-- kept to that many characters, "…" marking the cut, so that a huge message (an error that carries
-- a whole text) neither stays in memory nor makes every later status list too long to write.
local REASON_CHARS = 200

-- The reason an error gives, cut to REASON_CHARS characters; the texts are UTF-8 and a cut never
-- splits a character.
local function reason_text(err)
  local text = tostring(err)
  if #text <= REASON_CHARS then return text end
  local chars, i, n = 0, 1, #text
  while i <= n do
    if chars == REASON_CHARS then return string.sub(text, 1, i - 1) .. "…" end
    local b = string.byte(text, i)
    i = i + (b >= 0xF0 and 4 or b >= 0xE0 and 3 or b >= 0xC0 and 2 or 1)
    chars = chars + 1
  end
  return text
end

function TaskManager:_mark_stopped(task)
  task.status = "stopped"
  if task.co and coroutine.status(task.co) == "suspended" then
    local ok, err = resume_task(task)
    if not ok then log("[ERROR] 方案 #%d 协程异常: %s", task.id, reason_text(err)) end
  end
end

function TaskManager:stop(id)
  local task = self:_find(id)
  if task and ACTIVE[task.status] then
    self:_mark_stopped(task)
    log("[TaskManager] 方案 #%d [%s] 已停止", task.id, tostring(task.plan.planName))
    return true
  end
  return false
end

function TaskManager:stop_all()
  local count = 0
  for _, task in ipairs(self.tasks) do
    if ACTIVE[task.status] then
      self:_mark_stopped(task)
      log("[TaskManager] 全量停止触发，方案 #%d [%s] 已标记停止", task.id, tostring(task.plan.planName))
      count = count + 1
    end
  end
  log("[TaskManager] 全量停止完成，共成功终止 %d 个方案", count)
  return count
end

function TaskManager:remove(id)
  local task, index = self:_find(id)
  if not task then return false end
  if task.status == "completed" or task.status == "stopped" or task.status == "failed" then
    table.remove(self.tasks, index)
    log("[TaskManager] 方案 #%d 已移除", task.id)
    return true
  end
  log("[TaskManager] 方案 #%d 仍在运行，请先 stop", task.id)
  return false
end

-- A failed task's entry carries the reason it failed, for the window to tell the person.
local function status_entry(task)
  local entry = { id = task.id, planName = tostring(task.plan.planName or ""), status = task.status }
  if task.status == "failed" then entry.reason = task.reason end
  return entry
end

function TaskManager:get_status()
  local list = {}
  for i, task in ipairs(self.tasks) do list[i] = status_entry(task) end
  状态通知(json.encode(list))
end

function TaskManager:TaskNotify(id, name, status, reason)
  状态通知(json.encode({ { id = id, planName = tostring(name or ""), status = status, reason = reason } }))
end

function TaskManager:has_active()
  for _, task in ipairs(self.tasks) do
    if ACTIVE[task.status] then return true end
  end
  return false
end

-- How long (ms of the bridge's clock) the scheduler may rest before its next step: 0 when a task
-- wants a step now; the time to the nearest wake-up when every running task sleeps; -1 when
-- nothing changes until a command comes (no task active, or every active one paused); nil when
-- a task is suspended elsewhere (the scheduler then steps at its usual pace).
function TaskManager:next_step_ms()
  local nearest
  for _, task in ipairs(self.tasks) do
    local status = task.status
    if status == "pending" then return 0 end
    if status == "running" then
      local state = task.co and coroutine.status(task.co) or "dead"
      if state == "dead" then return 0 end
      if state ~= "suspended" or not task.wake_at then return nil end
      if not nearest or task.wake_at < nearest then nearest = task.wake_at end
    end
  end
  if not nearest then return -1 end
  return math.max(0, math.ceil(nearest - now_ms()))
end

function TaskManager:_complete(task)
  task.status = "completed"
  task.co = nil
  self:TaskNotify(task.id, task.plan.planName, "completed")
end

-- A task whose coroutine raised an error (a malformed recording, a phone gone, the engine's memory
-- used up, its budget run out) ends "failed"; what it held is let go at once, so that the report
-- and the other tasks have room again. Nothing here may end the scheduler: the collection, which
-- the engine counts against a budget that may be spent already, is done all the same.
function TaskManager:_fail(task, err)
  task.status = "failed"
  task.co = nil
  task.wake_at = nil
  pcall(collectgarbage, "collect")
  -- Kept only now: a new field may need room that the failed coroutine held.
  local ok, reason = pcall(reason_text, err)
  task.reason = ok and reason or "unknown error"
  pcall(log, "[ERROR] 方案 #%d 协程异常: %s", task.id, task.reason)
  pcall(self.TaskNotify, self, task.id, task.plan.planName, "failed", task.reason)
end

-- One scheduling round. It begins with the task after the last one the previous round reached,
-- and resumes no further task once it has done STEP_WORK: a long turn of one task never keeps the
-- others waiting beyond the next round.
function TaskManager:tick()
  local tasks = self.tasks
  local n = #tasks
  local first = self._next_task or 1
  if first > n then first = 1 end
  self._next_task = nil
  local start = work()
  for k = 0, n - 1 do
    local index = (first - 1 + k) % n + 1
    if k > 0 and work() - start >= STEP_WORK then
      self._next_task = index
      return
    end
    self:_tick_task(tasks[index])
  end
end

function TaskManager:_tick_task(task)
  if task.status == "pending" then
    local ok, co = pcall(coroutine.create, function() return self:_execute_plan(task) end)
    if ok then
      task.co = co
      task.status = "running"
    else
      self:_fail(task, co)
    end
  end
  if task.status == "running" and task.co then
    local state = coroutine.status(task.co)
    if state == "suspended" then
      -- Whose turn it is, for a scheduler that ends during it (_scheduler_ended).
      self._turn = task
      local ok, err = resume_task(task)
      self._turn = nil
      if not ok then self:_fail(task, err) end
    elseif state == "dead" then
      log("[TaskManager] 方案 #%d [%s] 已完成", task.id, tostring(task.plan.planName))
      self:_complete(task)
    end
  elseif (task.status == "stopped" or task.status == "completed") and task.co then
    local state = coroutine.status(task.co)
    if state == "dead" or state == "suspended" then task.co = nil end
  end
end

-- The scheduler coroutine ended: an error that no pcall of its own can catch, raised in it once the
-- engine's call went past its budget during a task's turn and the task caught its own failure and
-- gave way (the engine lets only that task's coroutine finish). The client then makes a new
-- scheduler (main.lua). The task whose turn it was fails with the reason; the others, each in its
-- own coroutine, go on under the new one.
function TaskManager:_scheduler_ended(err)
  local task = self._turn
  self._turn = nil
  self._next_task = nil
  if task and ACTIVE[task.status] then
    self:_fail(task, err ~= nil and err or "scheduler ended")
  end
end

function TaskManager:start()
  while self:has_active() do
    self:tick()
    coroutine.yield()
  end
end

function TaskManager:start_blocking(interval)
  interval = interval or self._tick_interval
  while self:has_active() do
    self:tick()
    sleep_to(now_ms() + interval * 1000)
  end
  log("[TaskManager] 所有方案执行完毕")
end
