#pragma once

// The opaque registrar handle that crosses the C entry points of plug-ins.
#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuorelPluginRegistrar* QuorelPluginRegistrarRef;

#ifdef __cplusplus
}
#endif
