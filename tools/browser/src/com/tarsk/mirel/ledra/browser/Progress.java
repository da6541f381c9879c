package com.tarsk.mirel.ledra.browser;

import java.io.PrintStream;

/** "what n/total" on standard error, only when it is a terminal (ledra.progress). */
final class Progress {

    private static final int EVERY = 1000;

    private final PrintStream err;
    private final String what;
    private final int total;

    Progress(String what, int total) {
        // The launcher sets ledra.progress when standard error is a terminal,
        // which Java cannot tell by itself (System.console() asks about
        // standard input and output).
        this.err = Boolean.getBoolean("ledra.progress") && total > 0 ? System.err : null;
        this.what = what;
        this.total = total;
    }

    void step(int done) {
        if (err != null && (done % EVERY == 0 || done == total)) {
            err.print("\r" + what + " " + done + "/" + total);
            if (done == total) {
                err.println();
            }
            err.flush();
        }
    }
}
