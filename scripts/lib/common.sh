# Shared by the scripts in scripts/: package installation, the private Debian 13 source list,
# and the build. Source it; it defines functions and changes nothing by itself.

# Runs a command as root: directly when we are root, through sudo otherwise.
as_root()
{
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs, from the machine's own package sources, whichever of the named packages are missing.
ensure_packages()
{
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    if ! compgen -G "/var/lib/apt/lists/*_Packages*" > /dev/null; then
        as_root apt-get update
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
        || { as_root apt-get update \
             && as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; }
}

# apt, pointed at a source list of our own in .cache/apt that names Debian 13 ("trixie").
# The machine's own apt sources and package lists are never touched. apt checks the archive's
# signatures against Debian's keyring, and every file it fetches against the signed index.
trixie_apt()
{
    local apt_dir=$root/.cache/apt
    apt-get \
        -o Dir::Etc::sourcelist="$apt_dir/sources.list" \
        -o Dir::Etc::sourceparts="$apt_dir/sources.list.d" \
        -o Dir::State::Lists="$apt_dir/lists" \
        -o Dir::Cache="$apt_dir/cache" \
        -o APT::Sandbox::User=root \
        "$@"
}

# Fetches the package lists for the private source list, once per bootstrap run.
trixie_update()
{
    [ -n "${trixie_updated:-}" ] && return 0
    local apt_dir=$root/.cache/apt
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    cat > "$apt_dir/sources.list" <<LIST
deb [signed-by=$keyring] http://deb.debian.org/debian trixie main
deb-src [signed-by=$keyring] http://deb.debian.org/debian trixie main
LIST
    trixie_apt update
    trixie_updated=1
}

# Configures one CMake preset the first time, then builds it: build_preset NAME [build arguments...]
# The build folder's own rules configure again whenever a CMake file changes.
build_preset()
{
    local preset=$1; shift
    local folder=$root/build
    [ "$preset" = release ] || folder=$root/build-$preset
    if [ ! -f "$folder/build.ninja" ]; then
        cmake --preset "$preset" > "$root/.cache/configure-$preset.log" 2>&1 \
            || { cat "$root/.cache/configure-$preset.log"; return 1; }
    fi
    cmake --build --preset "$preset" "$@"
}
