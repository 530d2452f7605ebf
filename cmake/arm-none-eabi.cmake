# Toolchain of the chip's application core (Cortex-M4F with single-precision FPU):
# the firmware and QEMU images (preset cm4f, scripts/cm4f.sh).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
# The compiler checks cannot link without the images' start-up and scripts.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Warnings fail the check, as they would fail a review.
# Sections per function and object, so that the images link only what they use.
set(KITE_ARM_FLAGS "-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard -Werror -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${KITE_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KITE_ARM_FLAGS}")
