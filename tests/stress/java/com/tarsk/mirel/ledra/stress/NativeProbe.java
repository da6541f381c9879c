package com.tarsk.mirel.ledra.stress;

/** Figures read from the native side of the process. */
final class NativeProbe {
    static {
        System.loadLibrary("ledra_stress_probe");
    }

    private NativeProbe() {}

    /** @return component records the registry handed out and that were not released yet */
    static native long liveRecords();

    /** @return bytes of native heap in use in the whole process */
    static native long heapInUse();
}
