-- wrk script: spreads GET requests over the paths listed in a file, one per line (first
-- argument after "--"). Every wrk thread walks the whole list in an order of its own, so that
-- concurrent connections ask for different tiles of different levels, as a viewer does.
-- At the end, prints one line that the load scripts read:
--   RESULT requests=N seconds=S rps=R p50=MS p90=MS p99=MS max=MS errors=E non2xx=K

-- What a browser sends for an image; it accepts the stored JPEG as it is.
local ACCEPT = "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8"

local threadCount = 0

function setup(thread)
  threadCount = threadCount + 1
  thread:set("seed", threadCount)
end

function init(args)
  local paths = {}
  for line in io.lines(args[1]) do
    if line ~= "" then
      paths[#paths + 1] = line
    end
  end
  if #paths == 0 then
    error("no path in " .. args[1])
  end

  math.randomseed(seed)
  for i = #paths, 2, -1 do
    local j = math.random(i)
    paths[i], paths[j] = paths[j], paths[i]
  end

  -- Formatted once: wrk then only copies the request bytes.
  prepared = {}
  for i, path in ipairs(paths) do
    prepared[i] = wrk.format("GET", path, { ["Accept"] = ACCEPT })
  end
  position = 0
end

function request()
  position = position % #prepared + 1
  return prepared[position]
end

function done(summary, latency, requests)
  local errors = summary.errors
  local seconds = summary.duration / 1e6
  io.write(string.format(
    "RESULT requests=%d seconds=%.3f rps=%.1f p50=%.3f p90=%.3f p99=%.3f max=%.3f errors=%d non2xx=%d\n",
    summary.requests, seconds, summary.requests / seconds,
    latency:percentile(50) / 1000, latency:percentile(90) / 1000, latency:percentile(99) / 1000,
    latency.max / 1000, errors.connect + errors.read + errors.write + errors.timeout, errors.status))
end
