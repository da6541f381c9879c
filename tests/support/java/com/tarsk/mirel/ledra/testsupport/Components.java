package com.tarsk.mirel.ledra.testsupport;

import com.tarsk.mirel.ledra.RegistryComponent;
import java.util.Vector;

/** Registry statuses and components that every managed test suite uses. */
public final class Components {
    /** Registry statuses as the bundled registry reports them. */
    public static final int OK = 0;
    /** A null record, a null id or a bad argument. */
    public static final int ERR_INVALID = -1;
    /** An unknown component, or an absent link, version or key. */
    public static final int ERR_NOT_FOUND = -2;
    /** A link or version already present. */
    public static final int ERR_EXISTS = -3;

    private Components() {}

    /**
     * Fills every descriptive field from the id, so that a lost or swapped
     * field shows.
     *
     * @param <T> the component's class
     * @param c   the component
     * @param id  its identifier
     * @return c
     */
    public static <T extends RegistryComponent> T described(T c, String id) {
        c.setID(id);
        c.setVersion("1.0");
        c.setVendor("vendor of " + id);
        c.setDisplayName("Display " + id);
        c.setLocation("/opt/" + id);
        c.setUninstaller("/opt/" + id + "/uninstall --quiet");
        return c;
    }

    /**
     * @param id the identifier
     * @return a plain component described from its id, unique name "uniq.ID"
     */
    public static RegistryComponent plain(String id) {
        return described(new RegistryComponent("uniq." + id), id);
    }

    /**
     * @param <T>   the element type
     * @param items the elements, nulls included
     * @return a Vector of them, in order
     */
    @SafeVarargs
    public static <T> Vector<T> vec(T... items) {
        Vector<T> v = new Vector<>(items.length);
        for (T item : items) {
            v.add(item);
        }
        return v;
    }
}
