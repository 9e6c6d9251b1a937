# Pairs the lines of two probe outputs by key (the first word) and checks
# each difference against the known deviations: "<key> <verdict> <reason>",
# where verdict is wine-wrong, layer-wrong or by-design.
function fail(msg) { print msg; bad++ }
BEGIN {
    while ((getline entry < deviations) > 0) {
        if (entry ~ /^[ \t]*(#|$)/) continue
        n = split(entry, f, /[ \t]+/)
        if (n < 3 || f[2] !~ /^(wine-wrong|layer-wrong|by-design)$/) {
            fail("malformed entry in " deviations ": " entry)
            continue
        }
        if (f[1] in verdict) fail("entry listed twice in " deviations ": " f[1])
        verdict[f[1]] = f[2]
    }
    close(deviations)
}
{
    key = $1
    rest = substr($0, length(key) + 2)
    if (FILENAME == ARGV[1]) side = "layer"; else side = "wine"
    if ((side, key) in seen) fail("key printed twice by the " side " run: " key)
    seen[side, key] = 1
    text[side, key] = rest
    if (!(key in order)) { order[key] = ++count; keys[count] = key }
}
END {
    agree = 0; known = 0
    for (i = 1; i <= count; i++) {
        key = keys[i]
        l = ((("layer", key) in seen) ? text["layer", key] : "<missing>")
        w = ((("wine", key) in seen) ? text["wine", key] : "<missing>")
        if (l == w) {
            agree++
            if (key in verdict) {
                if (verdict[key] == "layer-wrong")
                    fail("FIXED: " key " now agrees (" w "); remove its layer-wrong entry from known-deviations.txt")
                else
                    fail("STALE: " key " now agrees (" w "); remove its " verdict[key] " entry from known-deviations.txt")
            }
        } else if (key in verdict) {
            known++
            printf "known %-11s %s\n    layer: %s\n    wine:  %s\n", verdict[key], key, l, w
        } else {
            fail("DIFFERS: " key "\n    layer: " l "\n    wine:  " w)
        }
        used[key] = 1
    }
    for (key in verdict)
        if (!(key in used)) fail("STALE: " key " is listed in known-deviations.txt but no run printed it")
    printf "conformance: %d observations, %d agree, %d known deviations, %d problems\n", count, agree, known, bad + 0
    exit(bad > 0 ? 1 : 0)
}
