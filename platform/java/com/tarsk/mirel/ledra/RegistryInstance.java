package com.tarsk.mirel.ledra;

import java.util.Objects;

/**
 * A reference to one installed instance of a component: its identifier,
 * instance number and version. Parent, child, required and dependent links
 * between components are expressed with these references.
 */
public class RegistryInstance {
    String id;
    int instance;
    String version;

    /**
     * Creates a reference.
     *
     * @param id       the component identifier, or null
     * @param instance the instance number
     * @param version  the component version, or null
     */
    public RegistryInstance(String id, int instance, String version) {
        this.id = id;
        this.instance = instance;
        this.version = version;
    }

    /**
     * Creates a reference to the given component as it stands now, so
     * register the component first when its instance number matters.
     *
     * @param component the component referred to
     * @return a reference with the component's id, instance and version
     */
    public static RegistryInstance of(RegistryComponent component) {
        return new RegistryInstance(component.getID(), component.getInstanceNumber(),
                component.getVersion());
    }

    /** @return the component identifier, or null */
    public String getID() { return id; }

    /** @return the instance number */
    public int getInstance() { return instance; }

    /** @return the component version, or null */
    public String getVersion() { return version; }

    @Override
    public boolean equals(Object o) {
        if (this == o) return true;
        if (!(o instanceof RegistryInstance)) return false;
        RegistryInstance r = (RegistryInstance) o;
        return instance == r.instance && Objects.equals(id, r.id) && Objects.equals(version, r.version);
    }

    @Override
    public int hashCode() { return Objects.hash(id, instance, version); }

    @Override
    public String toString() { return id + "#" + instance + (version == null ? "" : " (" + version + ")"); }
}
