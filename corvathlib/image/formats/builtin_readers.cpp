// The built-in readers, in registry order: PopenImageF tries matching readers
// from the last registered to the first.
//
// Each format adds its one line below its comment when it joins the build.
// The comment lines keep the additions apart, so that formats added on
// different branches merge without conflict.
#include "image/imgreader.h"

const _ImgReaderInterface *PIReaderI[PIREADER_MAX] = {
    // TIFF
    &IRInterfaceTIFF,
    // JPEG
    &IRInterfaceJPEG,
    // Radiance
    &IRInterfaceRad,
    // OpenEXR
    &IRInterfaceEXR,
    nullptr,
};
