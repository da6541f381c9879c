package com.tarsk.mirel.ledra.browser;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * A signal (SIGINT, SIGTERM, SIGHUP) during import or remove stops the
 * command between two registry operations rather than in the middle of its
 * work: import then takes back what it registered and remove says what it
 * removed, as after any other failure, before the process ends. Commands
 * that only read end at once.
 */
final class Stopping {

    /** How long the process waits, once asked to stop, for a command to tidy up. */
    private static final long PATIENCE_SECONDS = 120;

    private static final AtomicBoolean asked = new AtomicBoolean();
    private static final AtomicBoolean working = new AtomicBoolean();
    private static final CountDownLatch ended = new CountDownLatch(1);

    private Stopping() {
    }

    /**
     * Called once by main, before the command runs; false when a signal came
     * first, so that the JVM is ending already: the command must not begin
     * then, since nothing would wait for it.
     */
    static boolean install() {
        Thread hook = new Thread(() -> {
            asked.set(true);
            if (working.get()) {
                try {
                    ended.await(PATIENCE_SECONDS, TimeUnit.SECONDS);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }, "ledra-browser stopping");
        try {
            Runtime.getRuntime().addShutdownHook(hook);
            return true;
        } catch (IllegalStateException e) {
            asked.set(true);
            return false;
        }
    }

    /** The command changes the registry from here on: a signal waits for it. */
    static void changing() {
        working.set(true);
    }

    /** Throws the failure that ends the command, once a signal asked it to stop. */
    static void check(String doing) {
        if (asked.get()) {
            throw BrowserException.failure("stopped by a signal while " + doing);
        }
    }

    /** Called by main once the command has ended and its output is flushed. */
    static void ended() {
        ended.countDown();
    }

    /** Whether the process is ending on a signal (main must not call System.exit then). */
    static boolean asked() {
        return asked.get();
    }
}
