// The build supplies the version and the source revision.
#include "corvana/corvana.h"

int crv_get_major_version() {
    return CORVANA_MAJOR;
}

int crv_get_minor_version() {
    return CORVANA_MINOR;
}

int crv_get_patch_version() {
    return CORVANA_PATCH;
}

const char* crv_get_description() {
    return "Corvana " CORVANA_VERSION " (" CORVANA_REVISION ") x64 " CORVANA_BUILD_KIND " Linux";
}
