# Toolchain of the chip's application core (Cortex-M4F with single-precision FPU),
# for the compile check of the firmware (scripts/arm-check.sh).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
# Nothing is linked: the check compiles objects only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Warnings fail the check, as they would fail a review.
set(KITE_ARM_FLAGS "-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard -Werror")
set(CMAKE_C_FLAGS_INIT "${KITE_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KITE_ARM_FLAGS}")
