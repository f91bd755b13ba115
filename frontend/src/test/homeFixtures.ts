/** A workspace as `list_workspaces` answers it, with the fields a test changes given in `extra`. */
export const workspaceRecord = (id: string, name: string, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  parentId: null,
  colour: "#534AB7",
  logo: null,
  homepageUrl: "https://home.example/",
  companyUrl: null,
  searchEngine: "default",
  archivedAt: null,
  lastOpened: null,
  timeTodaySeconds: 0,
  createdAt: null,
  ...extra,
});
