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
 * an object method null. A managed class that lacks a member the native
 * layer uses surfaces as {@link NoSuchFieldException} or
 * {@link NoSuchMethodException} with an empty message.
 *
 * <p>The class holds no state; any number of threads may call it at once.
 */
public class LedraAPI {
    static {
        System.loadLibrary("LedraWrapper");
    }

    /** Sets the registry root the registry library works under; null for the default. */
    public native void n_setAlternateRoot(String root);

    /** Registers a component; written back. @return the registry's status */
    public native int n_register(RegistryComponent component);

    /** Unregisters a component; the argument is not changed. @return the registry's status */
    public native int n_unregister(RegistryComponent component);

    /** Compares two components as the registry sees them. @return the registry's answer */
    public native int n_componentsEqual(RegistryComponent a, RegistryComponent b);

    /** Sets a component's parent; written back. */
    public native void n_setParent(RegistryComponent component, RegistryComponent parent);

    /** Links a child; written back. @return the registry's status */
    public native int n_addChildComponent(RegistryComponent component, RegistryComponent child);

    /** Unlinks a child; written back. @return the registry's status */
    public native int n_removeChildComponent(RegistryComponent component, RegistryComponent child);

    /** Links a dependent component; written back. @return the registry's status */
    public native int n_addDependentComponent(RegistryComponent component, RegistryComponent dependent);

    /** Unlinks a dependent component; written back. @return the registry's status */
    public native int n_removeDependentComponent(RegistryComponent component, RegistryComponent dependent);

    /** Links a required component; written back. @return the registry's status */
    public native int n_addRequiredComponent(RegistryComponent component, RegistryComponent required);

    /** Unlinks a required component; written back. @return the registry's status */
    public native int n_removeRequiredComponent(RegistryComponent component, RegistryComponent required);

    /** Records a backward-compatible version; the argument is not changed. @return the registry's status */
    public native int n_addCompatibleVersion(RegistryComponent component, String version);

    /** Removes a backward-compatible version; written back. @return the registry's status */
    public native int n_removeCompatibleVersion(RegistryComponent component, String version);

    /** Sets one application data value; written back. @return the registry's status */
    public native int n_setData(RegistryComponent component, String key, String value);

    /** @return the value stored under the key, or null when there is none */
    public native String n_getData(RegistryComponent component, String key);

    /** @return a new component record for the identifier, not yet registered */
    public native RegistryComponent n_createComponent(String id);

    /** @return the first registered component matching the query, or null */
    public native RegistryComponent n_get(RegistryQuery query);

    /** @return every registered component, or null when the registry gives no answer */
    public native RegistryComponent[] n_getAll();

    /** @return the component's children, or null */
    public native RegistryComponent[] n_getChildComponents(RegistryComponent component);

    /** @return the components that depend on this one, or null */
    public native RegistryComponent[] n_getDependentComponents(RegistryComponent component);

    /** @return the components that this one requires, or null */
    public native RegistryComponent[] n_getRequiredComponents(RegistryComponent component);

    /** @return the component's parent, or null */
    public native RegistryComponent n_getParent(RegistryComponent component);

    /** @return the backward-compatible versions, or null */
    public native Vector<String> n_getCompatibleVersions(RegistryComponent component);

    /** @return the application data pairs, or null */
    public native Vector<KeyValuePair> n_getDataPairs(RegistryComponent component);
}
