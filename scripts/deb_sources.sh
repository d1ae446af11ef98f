# Sourced by the scripts that fetch Debian's source packages.
# apt-get source needs deb-src entries: the same archives and suites as the
# machine's own deb entries.
enable_sources() {
    apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources && return 0
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    local list=/etc/apt/sources.list.d/frame-export-src.sources
    {
        for file in /etc/apt/sources.list.d/*.sources; do
            [ "$file" = "$list" ] && continue
            awk 'BEGIN { RS = ""; ORS = "\n\n" } /Types:[^\n]*deb/ && /debian/ {
                sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file"
        done
        if [ -f /etc/apt/sources.list ]; then
            sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list
        fi
    } | "${as_root[@]}" tee "$list" >/dev/null
    "${as_root[@]}" apt-get update -q
}
