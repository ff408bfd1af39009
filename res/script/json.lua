-- JSON for the macro scripts: json.encode(value) and json.decode(text).
--
-- decode reads strict JSON: it raises an error on malformed text (with its position), on nesting
-- deeper than 64, on a raw control character (below 0x20) or a lone surrogate in a string and on a
-- number beyond a double's range; objects become tables with string keys (the last of a repeated
-- key holds), arrays tables with keys 1..n, null becomes json.null.
-- decode(text, pause) calls pause() after every PAUSE_EVERY values it has read, pieces of one long
-- string it has joined, or lines it has counted for an error's position, so that a caller in a
-- coroutine can give way during a long text (pause may yield, or raise to abandon the decode).
-- encode writes tables whose keys are 1..n (or that are empty) as arrays, "[]" for an empty
-- table, other tables as objects with string keys in sorted order; integers up to 2^53 are
-- written exactly, other numbers with 17 significant digits; NaN and infinities raise an error.
-- Texts are UTF-8 and pass through as they are; control characters are escaped.

local json = { _version = "1" }

local MAX_DEPTH = 64
local PAUSE_EVERY = 256
-- The longest number literal read, and the most digits of its exponent (leading zeros aside).
local MAX_NUMBER_CHARS = 400
local MAX_EXPONENT_DIGITS = 5
local byte, char, sub, find, match, format, concat =
  string.byte, string.char, string.sub, string.find, string.match, string.format, table.concat
local floor, huge = math.floor, math.huge

json.null = setmetatable({}, { __tostring = function() return "null" end })

-- ---- encode ----

local escapes = {
  ['"'] = '\\"', ['\\'] = '\\\\', ['\b'] = '\\b', ['\f'] = '\\f', ['\n'] = '\\n', ['\r'] = '\\r', ['\t'] = '\\t',
}

local function escape_char(c)
  return escapes[c] or format("\\u%04x", byte(c))
end

local function encode_string(s)
  return '"' .. s:gsub('[%c"\\]', escape_char) .. '"'
end

local function encode_number(n)
  if n ~= n or n == huge or n == -huge then error("json: cannot encode " .. tostring(n), 0) end
  if n == floor(n) and n >= -9007199254740992 and n <= 9007199254740992 then
    return format("%.0f", n)
  end
  return format("%.17g", n)
end

local encode_value

local function is_array(t)
  local n = 0
  for k in pairs(t) do
    if type(k) ~= "number" or k <= 0 or k ~= floor(k) then return false end
    if k > n then n = k end
  end
  for i = 1, n do
    if t[i] == nil then return false end
  end
  return true, n
end

local function encode_table(t, depth, seen)
  if depth > MAX_DEPTH then error("json: nesting deeper than " .. MAX_DEPTH, 0) end
  if seen[t] then error("json: a table refers to itself", 0) end
  seen[t] = true
  local out = {}
  local array, n = is_array(t)
  if array then
    for i = 1, n do out[i] = encode_value(t[i], depth + 1, seen) end
    seen[t] = nil
    return "[" .. concat(out, ",") .. "]"
  end
  local keys = {}
  for k in pairs(t) do
    if type(k) ~= "string" then error("json: object key of type " .. type(k), 0) end
    keys[#keys + 1] = k
  end
  table.sort(keys)
  for i, k in ipairs(keys) do
    out[i] = encode_string(k) .. ":" .. encode_value(t[k], depth + 1, seen)
  end
  seen[t] = nil
  return "{" .. concat(out, ",") .. "}"
end

encode_value = function(v, depth, seen)
  local kind = type(v)
  if v == nil or v == json.null then return "null" end
  if kind == "boolean" then return v and "true" or "false" end
  if kind == "number" then return encode_number(v) end
  if kind == "string" then return encode_string(v) end
  if kind == "table" then return encode_table(v, depth, seen) end
  error("json: cannot encode a " .. kind, 0)
end

function json.encode(v)
  return encode_value(v, 1, {})
end

-- ---- decode ----

-- The line and column of the byte at pos. The lines before it are counted one at a time, and a
-- text of many lines gives way with ctx's pause every PAUSE_EVERY of them.
local function position(text, pos, ctx)
  local line, start, at, n = 1, 0, 1, 0
  while true do
    local nl = find(text, "\n", at, true)
    if not nl or nl >= pos then break end
    line, start, at = line + 1, nl, nl + 1
    n = n + 1
    if n == PAUSE_EVERY then
      n = 0
      ctx.pause()
    end
  end
  return line, pos - start
end

local function fail(text, pos, what, ctx)
  local line, col = position(text, pos, ctx)
  error(format("json: %s at line %d column %d", what, line, col), 0)
end

-- The longest run of one kind of byte (plain bytes of a string, white space) that one pattern call
-- goes through: a longer run is read a window at a time, with ctx's pause between windows, so that
-- no call scans megabytes while the caller cannot give way.
local RUN_WINDOW = 65536
local SHORT_RUN = 64

local WHITE = { [9] = true, [10] = true, [13] = true, [32] = true }

local function skip(text, pos, ctx)
  if not WHITE[byte(text, pos)] then return pos end
  -- A run of white space, looked at through windows.
  local window = SHORT_RUN
  while true do
    local _, last = find(sub(text, pos, pos + window - 1), "^[ \t\r\n]*")
    if last < window then return pos + last end
    pos = pos + window
    window = RUN_WINDOW
    ctx.pause()
  end
end

local function utf8_of(cp)
  if cp < 0x80 then return char(cp) end
  if cp < 0x800 then return char(0xC0 + floor(cp / 64), 0x80 + cp % 64) end
  if cp < 0x10000 then
    return char(0xE0 + floor(cp / 4096), 0x80 + floor(cp / 64) % 64, 0x80 + cp % 64)
  end
  return char(0xF0 + floor(cp / 262144), 0x80 + floor(cp / 4096) % 64, 0x80 + floor(cp / 64) % 64, 0x80 + cp % 64)
end

local unescapes = { ['"'] = '"', ['\\'] = '\\', ['/'] = '/', b = '\b', f = '\f', n = '\n', r = '\r', t = '\t' }

-- The position of the next byte ch (a one-byte plain text) at or after i, or false when there is
-- none. ctx keeps the last answer under key: the reader only moves forward, so each such byte of
-- the text is looked for once.
local function next_byte(text, ch, i, ctx, key)
  local at = ctx[key]
  if at == nil or (at and at < i) then
    at = find(text, ch, i, true) or false
    ctx[key] = at
  end
  return at
end

-- A string with escapes or a long one is read in pieces: a run of plain bytes, then one escape. The
-- pieces of a long string are joined every PAUSE_EVERY, and ctx's pause is called then, so that a
-- text of a few million escapes gives way as a text of many values does. A run ends at the latest
-- at the next quote or backslash; when those are further than RUN_WINDOW, the run is read a window
-- at a time.
local function decode_pieces(text, pos, ctx)
  -- pos is at the opening quote
  local parts, n, joined, i = {}, 0, nil, pos + 1
  while true do
    local stop = next_byte(text, '"', i, ctx, "quote") or #text + 1
    if stop - i > RUN_WINDOW then
      local backslash = next_byte(text, "\\", i, ctx, "backslash")
      if backslash and backslash < stop then stop = backslash end
    end
    local s, e, piece
    if stop - i > RUN_WINDOW then
      piece = sub(text, i, i + RUN_WINDOW - 1)
      s, e = find(piece, "^[^%z\1-\31]*")
      s, e = i, i + e - 1
      if e - s + 1 < RUN_WINDOW then piece = sub(piece, 1, e - s + 1) end
    else
      s, e = find(text, '^[^"\\%z\1-\31]*', i)
      if e >= s then piece = sub(text, s, e) end
    end
    if e >= s then
      n = n + 1
      parts[n] = piece
    end
    i = e + 1
    -- A whole window of plain bytes: the run goes on in the next one, after a pause.
    local full = e - s + 1 == RUN_WINDOW
    if not full then
      local c = sub(text, i, i)
      if c == '"' then
        local v = concat(parts, "", 1, n)
        if joined then
          joined[#joined + 1] = v
          v = concat(joined)
        end
        return v, i + 1
      end
      if c == "" then fail(text, pos, "unterminated string", ctx) end
      if c ~= "\\" then fail(text, i, "control character in string", ctx) end
      local e2 = sub(text, i + 1, i + 1)
      if unescapes[e2] then
        n = n + 1
        parts[n] = unescapes[e2]
        i = i + 2
      elseif e2 == "u" then
        local hex = sub(text, i + 2, i + 5)
        if not find(hex, "^%x%x%x%x$") then fail(text, i, "bad \\u escape", ctx) end
        local cp = tonumber(hex, 16)
        i = i + 6
        if cp >= 0xD800 and cp <= 0xDBFF then
          local lo = sub(text, i, i + 5)
          if find(lo, "^\\u[dD][c-fC-F]%x%x$") then
            cp = 0x10000 + (cp - 0xD800) * 1024 + (tonumber(sub(lo, 3), 16) - 0xDC00)
            i = i + 6
          else
            fail(text, i, "lone surrogate", ctx)
          end
        elseif cp >= 0xDC00 and cp <= 0xDFFF then
          fail(text, i, "lone surrogate", ctx)
        end
        n = n + 1
        parts[n] = utf8_of(cp)
      else
        fail(text, i, "bad escape", ctx)
      end
    end
    if n >= PAUSE_EVERY or full then
      joined = joined or {}
      joined[#joined + 1] = concat(parts, "", 1, n)
      n = 0
      ctx.pause()
    end
  end
end

-- Most strings are short and one run of plain bytes up to their closing quote: taken as they are.
local function decode_string(text, pos, ctx)
  -- pos is at the opening quote
  local i = pos + 1
  local q = next_byte(text, '"', i, ctx, "quote")
  if q and q - i <= RUN_WINDOW then
    local _, e = find(text, '^[^"\\%z\1-\31]*', i)
    if e + 1 == q then return sub(text, i, e), q + 1 end
  end
  return decode_pieces(text, pos, ctx)
end

-- A number: JSON's own grammar, and a value that a double holds. Longer literals, exponents of more
-- than MAX_EXPONENT_DIGITS digits and values beyond a double's range are refused ("number out of
-- range"), so that what is read does not depend on how far the interpreter's conversion goes.
local NUMBER_BYTES = {}
for c in ("0123456789.eE+-"):gmatch(".") do NUMBER_BYTES[byte(c)] = true end

local function decode_number(text, pos, ctx)
  local s, e
  -- A literal is made of NUMBER_BYTES only: where a byte within MAX_NUMBER_CHARS of pos is none of
  -- them, the pattern stops before it; otherwise only as much as may be read is looked at.
  if NUMBER_BYTES[byte(text, pos + 24)] and NUMBER_BYTES[byte(text, pos + MAX_NUMBER_CHARS)] then
    s, e = find(sub(text, pos, pos + MAX_NUMBER_CHARS), "^-?%d+%.?%d*[eE]?[-+]?%d*")
    if s then s, e = s + pos - 1, e + pos - 1 end
  else
    s, e = find(text, "^-?%d+%.?%d*[eE]?[-+]?%d*", pos)
  end
  if not s then fail(text, pos, "unexpected character", ctx) end
  if e - s + 1 > MAX_NUMBER_CHARS then fail(text, pos, "number out of range", ctx) end
  local literal = sub(text, s, e)
  -- JSON's own grammar: no leading zeros, digits after a point and in an exponent.
  if not (find(literal, "^-?0$") or find(literal, "^-?0[.eE]") or find(literal, "^-?[1-9]")) or
      find(literal, "%.$") or find(literal, "%.[eE]") or find(literal, "[eE][-+]?$") then
    fail(text, pos, "malformed number", ctx)
  end
  local exponent = match(literal, "[eE][-+]?0*(%d*)$")
  if exponent and #exponent > MAX_EXPONENT_DIGITS then fail(text, pos, "number out of range", ctx) end
  local n = tonumber(literal)
  if not n then fail(text, pos, "malformed number", ctx) end
  if n == huge or n == -huge then fail(text, pos, "number out of range", ctx) end
  return n, e + 1
end

local decode_value

-- Counts one value read; every PAUSE_EVERY values, the caller's pause.
local function count(ctx)
  local left = ctx.left - 1
  if left > 0 then
    ctx.left = left
    return
  end
  ctx.left = PAUSE_EVERY
  ctx.pause()
end

local function decode_array(text, pos, depth, ctx)
  local out, n = {}, 0
  pos = skip(text, pos + 1, ctx)
  if sub(text, pos, pos) == "]" then return out, pos + 1 end
  while true do
    local v
    v, pos = decode_value(text, pos, depth, ctx)
    count(ctx)
    n = n + 1
    out[n] = v
    pos = skip(text, pos, ctx)
    local c = sub(text, pos, pos)
    if c == "]" then return out, pos + 1 end
    if c ~= "," then fail(text, pos, "expected ',' or ']'", ctx) end
    pos = skip(text, pos + 1, ctx)
  end
end

local function decode_object(text, pos, depth, ctx)
  local out = {}
  pos = skip(text, pos + 1, ctx)
  if sub(text, pos, pos) == "}" then return out, pos + 1 end
  while true do
    if sub(text, pos, pos) ~= '"' then fail(text, pos, "expected a string key", ctx) end
    local key
    key, pos = decode_string(text, pos, ctx)
    pos = skip(text, pos, ctx)
    if sub(text, pos, pos) ~= ":" then fail(text, pos, "expected ':'", ctx) end
    pos = skip(text, pos + 1, ctx)
    out[key], pos = decode_value(text, pos, depth, ctx)
    count(ctx)
    pos = skip(text, pos, ctx)
    local c = sub(text, pos, pos)
    if c == "}" then return out, pos + 1 end
    if c ~= "," then fail(text, pos, "expected ',' or '}'", ctx) end
    pos = skip(text, pos + 1, ctx)
  end
end

decode_value = function(text, pos, depth, ctx)
  pos = skip(text, pos, ctx)
  local c = sub(text, pos, pos)
  if c == "{" or c == "[" then
    if depth >= MAX_DEPTH then fail(text, pos, "nesting deeper than " .. MAX_DEPTH, ctx) end
    if c == "{" then return decode_object(text, pos, depth + 1, ctx) end
    return decode_array(text, pos, depth + 1, ctx)
  end
  if c == '"' then return decode_string(text, pos, ctx) end
  if sub(text, pos, pos + 3) == "true" then return true, pos + 4 end
  if sub(text, pos, pos + 4) == "false" then return false, pos + 5 end
  if sub(text, pos, pos + 3) == "null" then return json.null, pos + 4 end
  if c == "" then fail(text, pos, "unexpected end of text", ctx) end
  return decode_number(text, pos, ctx)
end

function json.decode(text, pause)
  if type(text) ~= "string" then error("json: decode expects a string, got " .. type(text), 0) end
  -- What the reader keeps for one text: the values left before the next pause, the pause, and
  -- where the next quote and backslash lie (next_byte).
  local ctx = { left = PAUSE_EVERY, pause = type(pause) == "function" and pause or function() end }
  local v, pos = decode_value(text, 1, 0, ctx)
  pos = skip(text, pos, ctx)
  if pos <= #text then fail(text, pos, "trailing text", ctx) end
  return v
end

return json
