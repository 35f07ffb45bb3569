#include "engine/Passphrase.h"

#include <passwdqc.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tarnwick {

namespace {

// passwdqc hands out the passphrase in malloc'd memory: it is wiped before it is freed.
struct WipeAndFree {
    void operator()(char* text) const {
        WipeBytes(text, std::strlen(text));
        std::free(text);
    }
};

} // namespace

SecretBytes GeneratePassphrase() {
    passwdqc_params_t params;
    passwdqc_params_reset(&params);
    params.qc.random_bits = kPassphraseBits;
    const std::unique_ptr<char, WipeAndFree> generated(passwdqc_random(&params.qc));
    if (!generated) {
        return {};
    }
    return SecretBytes(std::string_view(generated.get()));
}

} // namespace tarnwick
