package com.tarsk.mirel.ledra;

import java.util.Vector;

/**
 * A software component as the registry records it: identity (id and
 * instance number), descriptive fields, links to other components and
 * application data.
 *
 * <p>The native layer reads the fields of this class directly and writes the
 * registry's view back through the setters, so the field names, their types
 * and the setter signatures are part of the contract with it. The Vector
 * fields start empty, never null; a setter given null leaves the field null.
 */
public class RegistryComponent {
    /** Type code of a {@link SoftwareProduct}. */
    public static final int PRODUCT = 0;
    /** Type code of a {@link SoftwareFeature}. */
    public static final int FEATURE = 1;
    /** Type code of a {@link SoftwareElement}. */
    public static final int ELEMENT = 2;
    /** Type code given to a plain component; any code other than 0, 1 and 2 means the same. */
    public static final int COMPONENT = 3;

    /** The component identifier, such as {@code com.example.product}. */
    protected String id;
    /** The version of this instance. */
    protected String version;
    /** Who made the component. */
    protected String vendor;
    /** A name unique to this component, apart from its identifier. */
    protected String uniqueName;
    /** The name shown to people (English). */
    protected String displayName;
    /** Where the component is installed. */
    protected String location;
    /** The command that removes the component. */
    protected String uninstaller;
    /** The instance number; 0 until the registry assigns one. */
    protected int instance;
    /** The type code: {@link #PRODUCT}, {@link #FEATURE}, {@link #ELEMENT} or another. */
    protected int componentType = COMPONENT;
    /** Reference to the parent component, or null. */
    protected RegistryInstance parent;
    /** Versions this component is backward compatible with. */
    protected Vector<String> backwardCompatable = new Vector<>();
    /** References to the components this one requires. */
    protected Vector<RegistryInstance> required = new Vector<>();
    /** References to the components that depend on this one. */
    protected Vector<RegistryInstance> dependent = new Vector<>();
    /** References to the child components. */
    protected Vector<RegistryInstance> children = new Vector<>();
    /** Application data, in the registry's order. */
    protected Vector<KeyValuePair> appData = new Vector<>();

    /**
     * Creates a component.
     *
     * @param uniqueName the component's unique name, or null
     */
    public RegistryComponent(String uniqueName) {
        this.uniqueName = uniqueName;
    }

    /** @param id the component identifier */
    public void setID(String id) { this.id = id; }

    /** @param version the version */
    public void setVersion(String version) { this.version = version; }

    /** @param vendor the vendor */
    public void setVendor(String vendor) { this.vendor = vendor; }

    /** @param uniqueName the unique name */
    public void setUniqueName(String uniqueName) { this.uniqueName = uniqueName; }

    /** @param displayName the display name (English) */
    public void setDisplayName(String displayName) { this.displayName = displayName; }

    /** @param location where the component is installed */
    public void setLocation(String location) { this.location = location; }

    /** @param uninstaller the command that removes the component */
    public void setUninstaller(String uninstaller) { this.uninstaller = uninstaller; }

    /** @param instance the instance number */
    public void setInstanceNumber(int instance) { this.instance = instance; }

    /** @param componentType the type code: {@link #PRODUCT}, {@link #FEATURE}, {@link #ELEMENT} or another */
    public void setComponentType(int componentType) { this.componentType = componentType; }

    /** @param parent reference to the parent component, or null */
    public void setParent(RegistryInstance parent) { this.parent = parent; }

    /** @param required references to the components this one requires */
    public void setRequiredComponents(Vector<RegistryInstance> required) { this.required = required; }

    /** @param dependent references to the components that depend on this one */
    public void setDependentComponents(Vector<RegistryInstance> dependent) { this.dependent = dependent; }

    /** @param children references to the child components */
    public void setChildren(Vector<RegistryInstance> children) { this.children = children; }

    /**
     * Replaces the versions with which this component is backward compatible.
     *
     * @param versions the versions
     */
    public void addBackwardCompatableVersion(Vector<String> versions) { this.backwardCompatable = versions; }

    /** @param appData the application data pairs */
    public void setAppData(Vector<KeyValuePair> appData) { this.appData = appData; }

    /** @return the component identifier */
    public String getID() { return id; }

    /** @return the version */
    public String getVersion() { return version; }

    /** @return the vendor */
    public String getVendor() { return vendor; }

    /** @return the unique name */
    public String getUniqueName() { return uniqueName; }

    /** @return the display name (English) */
    public String getDisplayName() { return displayName; }

    /** @return the location */
    public String getLocation() { return location; }

    /** @return the uninstaller */
    public String getUninstaller() { return uninstaller; }

    /** @return the instance number */
    public int getInstanceNumber() { return instance; }

    /** @return the type code */
    public int getComponentType() { return componentType; }

    /** @return reference to the parent, or null */
    public RegistryInstance getParent() { return parent; }

    /** @return the backward-compatible versions (the live Vector) */
    public Vector<String> getBackwardCompatableVersions() { return backwardCompatable; }

    /** @return references to the required components (the live Vector) */
    public Vector<RegistryInstance> getRequiredComponents() { return required; }

    /** @return references to the dependent components (the live Vector) */
    public Vector<RegistryInstance> getDependentComponents() { return dependent; }

    /** @return references to the children (the live Vector) */
    public Vector<RegistryInstance> getChildren() { return children; }

    /** @return the application data pairs (the live Vector) */
    public Vector<KeyValuePair> getAppData() { return appData; }

    /** @return a reference to this component as it stands now */
    public RegistryInstance toInstance() { return RegistryInstance.of(this); }

    /** @return a readable one-line description of every field */
    @Override
    public String toString() {
        return getClass().getSimpleName() + "[id=" + id + ", instance=" + instance
                + ", type=" + componentType + ", version=" + version
                + ", uniqueName=" + uniqueName + ", displayName=" + displayName
                + ", vendor=" + vendor + ", location=" + location
                + ", uninstaller=" + uninstaller + ", parent=" + parent
                + ", children=" + children + ", required=" + required
                + ", dependent=" + dependent + ", compatible=" + backwardCompatable
                + ", appData=" + appData + "]";
    }
}
