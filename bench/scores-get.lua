-- wrk script: GET of one page, with the figures printed as one JSON line.
-- Usage: wrk ... -s scores-get.lua URL
-- done(): the figures as one JSON line, from the script beside this one.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "scores-report.lua")
