package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.RegistryComponent;

import java.util.List;

/**
 * Prints what a command gathered, in one output format. Commands call one
 * of these once; a new format is a new implementation.
 */
interface Formatter {

    /** Components one line each (list and the link queries). */
    void list(List<RegistryComponent> components);

    /** Components with every field (show). */
    void details(List<RegistryComponent> components);

    /** The parent/child forest in drawing order. */
    void tree(List<TreeWalk.Node> nodes);

    /** What remove took away, or would take away with dryRun. */
    void removed(List<RegistryComponent> components, boolean dryRun);
}
