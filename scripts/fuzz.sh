#!/usr/bin/env bash
# Runs the fuzz targets under libFuzzer (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer), each for a while, starting from its seeds.
#   fuzz.sh [seconds per target] [target ...]    (default 10 s; targets: tlv message dns cert wifi)
# A crash leaves its input in build-fuzz/<target>/ and fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(tlv message dns cert wifi)
out="$root/build-fuzz"
mkdir -p "$out"
m="$root/platform/matter"
flags=(-std=c++20 -O1 -g -I "$m" -fno-exceptions -fno-rtti -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -fno-sanitize=vptr)

# The stack's pure sources each target needs; crypto stands in where a certificate would be verified.
declare -A sources=(
  [tlv]="tlv/tlv_fuzz_test.cpp tlv/tlv_reader.cpp tlv/tlv_writer.cpp"
  [message]="transport/message_fuzz_test.cpp transport/message_header.cpp secure_channel/pase_messages.cpp
             secure_channel/session_parameters.cpp secure_channel/status_report.cpp tlv/tlv_reader.cpp
             tlv/tlv_writer.cpp im/im_messages.cpp im/im_paths.cpp"
  [dns]="dnssd/dns_fuzz_test.cpp dnssd/dns_message.cpp dnssd/mdns_responder.cpp dnssd/matter_dnssd.cpp"
  [cert]="credentials/cert_fuzz_test.cpp credentials/chip_cert.cpp credentials/cert_x509.cpp crypto/ecdsa_der.cpp
          tlv/tlv_reader.cpp"
)
# Targets outside the Matter stack (tests/support/kite_fuzz_test_support.h): sources from the
# root, include directories, and the function that gives their seeds.
declare -A root_sources=(
  [wifi]="applications/services/wifi/wifi_intake_fuzz_test.cpp applications/services/wifi/wifi_intake.cpp"
)
declare -A root_includes=([wifi]="applications/services/wifi lib/intercom_wire tests/support")
declare -A seed_functions=([wifi]=WifiIntakeFuzzSeeds)
cat > "$out/crypto_stand_in.cpp" <<'CPP'
// Signature checks are not what the certificate fuzz target explores: they always fail here.
#include "crypto/chip_crypto.h"
#include <string.h>
namespace chip::Crypto {
P256PublicKey::P256PublicKey(ByteSpan raw) {
    if(raw.size() == sizeof(mBytes)) memcpy(mBytes, raw.data(), sizeof(mBytes));
}
CHIP_ERROR P256PublicKey::ECDSA_validate_msg_signature(const uint8_t*, size_t, const P256ECDSASignature&) const {
    return CHIP_ERROR_INVALID_SIGNATURE;
}
}  // namespace chip::Crypto
CPP
cat > "$out/seed_writer.cpp" <<'CPP'
// Writes a target's seeds as files of a libFuzzer corpus directory.
#include <cstdio>
#include <string>
#include "testing/fuzz_target.h"
static std::string dir;
static int count = 0;
int main(int, char** argv) {
    dir = argv[1];
    MatterFuzzSeeds([](const uint8_t* data, size_t size) {
        std::string path = dir + "/seed" + std::to_string(count++);
        FILE* f = std::fopen(path.c_str(), "wb");
        if(f != nullptr) {
            std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    });
    return 0;
}
CPP

for t in "${targets[@]}"; do
  files=()
  extra=()  # a target's own include directories and definitions
  writer="$out/seed_writer.cpp"
  if [ -n "${root_sources[$t]:-}" ]; then
    for s in ${root_sources[$t]}; do files+=("$root/$s"); done
    for d in ${root_includes[$t]}; do extra+=(-I "$root/$d"); done
    extra+=(-DKITE_FUZZ_NO_REPLAY)
    mkdir -p "$out/$t"
    writer="$out/$t/seed_writer.cpp"
    sed -e 's|#include "testing/fuzz_target.h"|void '"${seed_functions[$t]}"'(void (*)(const uint8_t*, size_t));|' \
        -e "s|MatterFuzzSeeds|${seed_functions[$t]}|" "$out/seed_writer.cpp" >"$writer"
  else
    for s in ${sources[$t]}; do files+=("$m/$s"); done
  fi
  [ "$t" = cert ] && files+=("$out/crypto_stand_in.cpp")
  mkdir -p "$out/$t/corpus"
  clang++ "${flags[@]}" "${extra[@]}" "${files[@]}" -o "$out/$t/fuzzer"
  # The seed writer is the same target without libFuzzer's main.
  clang++ -std=c++20 -O1 -I "$m" "${extra[@]}" -fno-exceptions "$writer" "${files[@]}" \
          -fsanitize=fuzzer-no-link -o "$out/$t/seeds" 2>/dev/null ||
    clang++ -std=c++20 -O1 -I "$m" "${extra[@]}" "$writer" "${files[@]}" -o "$out/$t/seeds"
  "$out/$t/seeds" "$out/$t/corpus"
  echo "== fuzz $t for ${seconds}s"
  (cd "$out/$t" && ./fuzzer -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=1024 corpus \
     2>"$out/$t/fuzz.log") || { tail -40 "$out/$t/fuzz.log"; echo "fuzz $t: FAILED"; exit 1; }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$out/$t/fuzz.log" | tr '\n' ' '
  echo
done
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a failure"
