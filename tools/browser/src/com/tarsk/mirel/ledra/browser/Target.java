package com.tarsk.mirel.ledra.browser;

import picocli.CommandLine.Parameters;

/** The ID [INSTANCE] operands of the queries about one component. */
final class Target {

    @Parameters(index = "0", paramLabel = "ID", description = "the component identifier")
    String id;

    @Parameters(index = "1", arity = "0..1", paramLabel = "INSTANCE",
            description = "one instance of it (default: every instance)")
    String instanceText;

    /** The instance operand, or 0 when it is absent. */
    int instance() {
        return instance(instanceText);
    }

    /** An INSTANCE operand as a number, 0 when it is absent; remove has operands of its own. */
    static int instance(String instanceText) {
        if (instanceText == null) {
            return 0;
        }
        try {
            int n = Integer.parseInt(instanceText);
            if (n > 0) {
                return n;
            }
        } catch (NumberFormatException e) {
            // reported below
        }
        throw BrowserException.usage("INSTANCE must be a positive whole number, not '" + instanceText + "'");
    }
}
