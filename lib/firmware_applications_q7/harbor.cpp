/**
 * @file harbor.cpp
 * Starts the services, each as a thread of its own that never ends, then runs
 * the start hooks on the calling ("Init") thread. Nothing waits for a service
 * to be ready: order between services comes from records.
 */
#include "harbor.h"

#include "kite_log.h"
#include "kite_thread.h"

#define TAG "SvcStartup"

void harbor_start(const HarborInternalApplication* services, size_t service_count,
                  const HarborInternalOnStartHook* hooks, size_t hook_count) {
    kite_log_print_format(KiteLogLevelInfo, TAG, "Starting %d services", (int)service_count);
    for(size_t i = 0; i < service_count; i++) {
        const HarborInternalApplication* service = &services[i];
        kite_log_print_format(KiteLogLevelDebug, TAG, "Starting service %s", service->name);
        KiteThread* thread =
            kite_thread_alloc_service(service->name, (uint32_t)service->stack_size, service->app, NULL);
        kite_thread_set_appid(thread, service->appid);
        kite_thread_start(thread);
    }
    kite_log_print_format(KiteLogLevelInfo, TAG, "Running %d startup hooks", (int)hook_count);
    for(size_t i = 0; i < hook_count; i++) hooks[i]();
}

void harbor_init_services(void) {
    harbor_start(HARBOR_SERVICES, HARBOR_SERVICES_COUNT, HARBOR_ON_SYSTEM_START, HARBOR_ON_SYSTEM_START_COUNT);
}
