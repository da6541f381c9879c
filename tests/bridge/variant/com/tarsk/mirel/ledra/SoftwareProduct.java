package com.tarsk.mirel.ledra;

import java.util.ArrayList;
import java.util.List;
import java.util.Vector;

/**
 * Variant: a product class that is no RegistryComponent and has no
 * setVendor. It records its constructor argument and its setter calls.
 */
public class SoftwareProduct {
    /** What the constructor was given. */
    public final String ctorArg;
    /** The calls so far, as "name=value". */
    public final List<String> calls = new ArrayList<>();

    /** @param uniqueName the unique name */
    public SoftwareProduct(String uniqueName) { ctorArg = uniqueName; }

    /** @return the calls, one per line */
    public String log() { return String.join("\n", calls); }

    public void setID(String v) { calls.add("setID=" + v); }
    public void setVersion(String v) { calls.add("setVersion=" + v); }
    public void setUniqueName(String v) { calls.add("setUniqueName=" + v); }
    public void setDisplayName(String v) { calls.add("setDisplayName=" + v); }
    public void setLocation(String v) { calls.add("setLocation=" + v); }
    public void setUninstaller(String v) { calls.add("setUninstaller=" + v); }
    public void setInstanceNumber(int v) { calls.add("setInstanceNumber=" + v); }
    public void setComponentType(int v) { calls.add("setComponentType=" + v); }
    public void setParent(RegistryInstance v) { calls.add("setParent=" + v); }
    public void setRequiredComponents(Vector<RegistryInstance> v) { calls.add("setRequiredComponents=" + v); }
    public void setDependentComponents(Vector<RegistryInstance> v) { calls.add("setDependentComponents=" + v); }
    public void setChildren(Vector<RegistryInstance> v) { calls.add("setChildren=" + v); }
    public void addBackwardCompatableVersion(Vector<String> v) { calls.add("addBackwardCompatableVersion=" + v); }
    public void setAppData(Vector<KeyValuePair> v) { calls.add("setAppData=" + v); }
}
