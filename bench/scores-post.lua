-- wrk script: the game's exact score post (HTTP/1.0, the six header lines in
-- the game's order, the strictly encoded body), with valid, varied scores.
-- Usage: wrk ... -s scores-post.lua URL -- CHECKS-FILE PATH RUN
--   CHECKS-FILE  lines "versuche zeit check", made by bench/run-bench with the
--                service's secret (Lua has no MD5)
--   PATH         the request target, e.g. /vivara.php
--   RUN          a word that makes this run's names differ from other runs'
-- Every name is new ("Jörg <run>-<thread>-<n>"), so no post is a duplicate.

local threads = {}
local counter = 0

function setup(thread)
   counter = counter + 1
   thread:set("id", counter)
   table.insert(threads, thread)
end

local scores = {}
local path, run, host
local n = 0

function init(args)
   for line in io.lines(args[1]) do
      local versuche, zeit, check = line:match("^(%d+) (%d+) (%x+)$")
      if versuche then
         table.insert(scores, {versuche, zeit, check})
      end
   end
   path = args[2]
   run = args[3]
   host = wrk.host .. ":" .. wrk.port
end

function request()
   n = n + 1
   local score = scores[(n * 7919 + id * 104729) % #scores + 1]
   -- "Jörg 3-2-17": ö is %F6, the space "+", "-" is %2D under the game's encoding.
   local name = "J%F6rg+" .. run .. "%2D" .. id .. "%2D" .. n
   local body = "app=ZD%5FDuplora&versuche=" .. score[1] .. "&zeit=" .. score[2] ..
                "&username=" .. name .. "&check=" .. score[3] .. "&"
   return "POST " .. path .. " HTTP/1.0\r\n" ..
          "Connection: keep-alive\r\n" ..
          "Content-Type: application/x-www-form-urlencoded\r\n" ..
          "Content-Length: " .. #body .. "\r\n" ..
          "Host: " .. host .. "\r\n" ..
          "Accept: text/html, */*\r\n" ..
          "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" ..
          "\r\n" .. body
end

-- done(): the figures as one JSON line, from the script beside this one.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "scores-report.lua")
