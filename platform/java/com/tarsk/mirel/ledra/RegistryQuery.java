package com.tarsk.mirel.ledra;

/**
 * The criteria of a registry lookup ({@link LedraAPI#n_get}). A null string
 * criterion matches anything; how the instance number matches is the
 * registry's rule (the bundled registry treats 0 as any instance).
 */
public class RegistryQuery {
    String id;
    String uniqueName;
    String version;
    String location;
    int instance;

    /**
     * Creates a query from all five criteria.
     *
     * @param id         component identifier, or null for any
     * @param instance   instance number
     * @param version    version, or null for any
     * @param uniqueName unique name, or null for any
     * @param location   location, or null for any
     */
    public RegistryQuery(String id, int instance, String version, String uniqueName, String location) {
        this.id = id;
        this.instance = instance;
        this.version = version;
        this.uniqueName = uniqueName;
        this.location = location;
    }

    /**
     * Creates a query for a component identifier, any instance.
     *
     * @param id component identifier
     */
    public RegistryQuery(String id) {
        this(id, 0, null, null, null);
    }

    /**
     * Creates a query for a unique name, any instance.
     *
     * @param uniqueName the unique name
     * @return the query
     */
    public static RegistryQuery byUniqueName(String uniqueName) {
        return new RegistryQuery(null, 0, null, uniqueName, null);
    }

    /** @return the identifier criterion, or null */
    public String getID() { return id; }

    /** @return the instance criterion */
    public int getInstance() { return instance; }

    /** @return the version criterion, or null */
    public String getVersion() { return version; }

    /** @return the unique-name criterion, or null */
    public String getUniqueName() { return uniqueName; }

    /** @return the location criterion, or null */
    public String getLocation() { return location; }

    @Override
    public String toString() {
        return "RegistryQuery[id=" + id + ", instance=" + instance + ", version=" + version
                + ", uniqueName=" + uniqueName + ", location=" + location + "]";
    }
}
