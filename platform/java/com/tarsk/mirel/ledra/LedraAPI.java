package com.tarsk.mirel.ledra;

import java.util.Vector;

/**
 * The software registry, seen from Java. Every method is one call of the
 * native registry library, made through {@code libLedraWrapper.so}.
 *
 * <p>Methods that take a component copy it into a native record, call the
 * registry and, where noted, write the registry's view of the record back
 * into the component passed first (its instance number, for example, after
 * {@link #n_register}). A second component argument is never changed.
 *
 * <p>Statuses are the registry's own integers, returned unchanged. A null
 * component or query argument calls nothing: a status method returns 0 and
 * an object method null. The registry answers its lookups with null when it
 * cannot read its files as well (no descriptor left, a lock held past its
 * timeout), so a null below that means "none" may also mean that. A
 * managed class that lacks a member the native layer uses surfaces as
 * {@link NoSuchFieldException} or
 * {@link NoSuchMethodException} with an empty message. A missing field stops
 * the call before the registry is reached; a missing setter or constructor
 * is met after the registry operation, whose effect then stands.
 *
 * <p>Other failures raise too, with a message naming the method or list:
 * {@link IllegalStateException} when the registry does not take an item of
 * a list handed to it, or the display name (the registry is then not
 * called),
 * {@link OutOfMemoryError} when the native heap is exhausted, and
 * {@link Error} when the registry library fails with a C++ exception.
 * An exception raised while the answer is written back or published (a
 * setter that throws, the Java heap exhausted) comes after the registry
 * operation, whose effect then stands: a registration is made even though
 * the component may not yet carry its instance number, so a caller that
 * retries should look the component up first.
 *
 * <p>The class holds no state; any number of threads may call it at once.
 */
public class LedraAPI {
    static {
        System.loadLibrary("LedraWrapper");
    }

    /**
     * Sets the registry root the registry library works under, for every
     * later call in this process.
     *
     * @param root the directory the registry keeps its data under, or null
     *             for the machine's own registry under {@code /}
     */
    public native void n_setAlternateRoot(String root);

    /**
     * Registers a component. The registry's view is written back into the
     * argument: an instance number of 0 asks for the next free one, which
     * the component then carries, and a parent the registry did not record
     * (one that is not registered, for example) is cleared. Registering a
     * registered component again with an empty {@code backwardCompatable}
     * Vector leaves its recorded compatible versions in place (see
     * {@link #n_removeCompatibleVersion}); a Vector that holds only nulls is
     * a list of no versions, and clears them. A null or empty
     * {@code appData} Vector clears the recorded data pairs; a null
     * {@code backwardCompatable} keeps the recorded versions.
     *
     * @param component the component to register
     * @return the registry's status: 0 for success
     */
    public native int n_register(RegistryComponent component);

    /**
     * Unregisters a component, named by its identifier and instance number.
     * The registry drops every link to it; the argument is not changed.
     *
     * @param component the component to unregister
     * @return the registry's status: 0 for success
     */
    public native int n_unregister(RegistryComponent component);

    /**
     * Compares two components as the registry sees them (identity and
     * version). Neither argument is changed.
     *
     * @param a the first component
     * @param b the second component
     * @return the registry's answer: 1 when they are the same component, 0
     *         when they are not, a negative status on failure
     */
    public native int n_componentsEqual(RegistryComponent a, RegistryComponent b);

    /**
     * Sets a component's parent, the same link as
     * {@link #n_addChildComponent} made from the child's end; written back.
     * The registry's status is not returned: a link it refuses (to the
     * component itself, to one not registered, one that would close a loop)
     * or a storage failure leaves the parent as it was, so read it back with
     * {@link #n_getParent} where that matters. A null parent calls nothing;
     * {@link #n_removeChildComponent} takes a parent away.
     *
     * @param component the child
     * @param parent    the new parent
     */
    public native void n_setParent(RegistryComponent component, RegistryComponent parent);

    /**
     * Links a child component to a component; the registry keeps both ends of the link and writes its view
     * back into the first argument only.
     *
     * @param component the component that becomes the parent
     * @param child     the component that becomes a child
     * @return the registry's status: 0 for success
     */
    public native int n_addChildComponent(RegistryComponent component, RegistryComponent child);

    /**
     * Removes a child link; the registry keeps both ends of the link and writes its view
     * back into the first argument only.
     *
     * @param component the parent
     * @param child     the child to unlink
     * @return the registry's status: 0 for success
     */
    public native int n_removeChildComponent(RegistryComponent component, RegistryComponent child);

    /**
     * Records that another component depends on a component; the registry keeps both ends of the link and writes its view
     * back into the first argument only.
     *
     * @param component the component depended on
     * @param dependent the component that depends on it
     * @return the registry's status: 0 for success
     */
    public native int n_addDependentComponent(RegistryComponent component, RegistryComponent dependent);

    /**
     * Removes a dependent link; the registry keeps both ends of the link and writes its view
     * back into the first argument only.
     *
     * @param component the component depended on
     * @param dependent the dependent to unlink
     * @return the registry's status: 0 for success
     */
    public native int n_removeDependentComponent(RegistryComponent component, RegistryComponent dependent);

    /**
     * Records that a component requires another one; the registry keeps both ends of the link and writes its view
     * back into the first argument only.
     *
     * @param component the component that requires
     * @param required  the component it requires
     * @return the registry's status: 0 for success
     */
    public native int n_addRequiredComponent(RegistryComponent component, RegistryComponent required);

    /**
     * Removes a required link; the registry keeps both ends of the link and writes its view
     * back into the first argument only.
     *
     * @param component the component that requires
     * @param required  the required component to unlink
     * @return the registry's status: 0 for success
     */
    public native int n_removeRequiredComponent(RegistryComponent component, RegistryComponent required);

    /**
     * Records a version the component is backward compatible with; the
     * argument is not changed.
     *
     * @param component the component
     * @param version   the compatible version
     * @return the registry's status: 0 for success
     */
    public native int n_addCompatibleVersion(RegistryComponent component, String version);

    /**
     * Removes a version the component is backward compatible with; written
     * back.
     *
     * @param component the component
     * @param version   the version to remove
     * @return the registry's status: 0 for success
     */
    public native int n_removeCompatibleVersion(RegistryComponent component, String version);

    /**
     * Sets one application data value; written back.
     *
     * @param component the component
     * @param key       the key
     * @param value     the value, or null to remove the key
     * @return the registry's status: 0 for success
     */
    public native int n_setData(RegistryComponent component, String key, String value);

    /**
     * Reads one application data value.
     *
     * @param component the component
     * @param key       the key
     * @return the value stored under the key, or null when there is none
     */
    public native String n_getData(RegistryComponent component, String key);

    /**
     * Asks the registry for a blank record of a component.
     *
     * @param id the component identifier
     * @return a new component record for the identifier, not yet registered,
     *         or null when the registry makes none
     */
    public native RegistryComponent n_createComponent(String id);

    /**
     * Looks a component up.
     *
     * @param query the criteria the component must match
     * @return the first registered component matching the query, or null
     *         when none does
     */
    public native RegistryComponent n_get(RegistryQuery query);

    /**
     * Lists the registry.
     *
     * @return every registered component, or null when the registry gives
     *         no answer
     */
    public native RegistryComponent[] n_getAll();

    /**
     * Follows one kind of link from a component.
     *
     * @param component the component
     * @return the component's children, as the registry records them now, or null
     */
    public native RegistryComponent[] n_getChildComponents(RegistryComponent component);

    /**
     * Follows one kind of link from a component.
     *
     * @param component the component
     * @return the components that depend on this one, as the registry records them now, or null
     */
    public native RegistryComponent[] n_getDependentComponents(RegistryComponent component);

    /**
     * Follows one kind of link from a component.
     *
     * @param component the component
     * @return the components that this one requires, as the registry records them now, or null
     */
    public native RegistryComponent[] n_getRequiredComponents(RegistryComponent component);

    /**
     * Looks up a component's parent.
     *
     * @param component the component
     * @return the component's parent, or null when it has none
     */
    public native RegistryComponent n_getParent(RegistryComponent component);

    /**
     * Reads the versions a component is backward compatible with.
     *
     * @param component the component
     * @return the backward-compatible versions, or null
     */
    public native Vector<String> n_getCompatibleVersions(RegistryComponent component);

    /**
     * Reads all of a component's application data.
     *
     * @param component the component
     * @return the application data pairs in the registry's order, or null
     */
    public native Vector<KeyValuePair> n_getDataPairs(RegistryComponent component);
}
