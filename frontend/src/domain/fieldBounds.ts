/**
 * The longest texts the program keeps, in characters, as the back end refuses them: a field
 * that stops at the same length never sends what would be refused.
 */
export const MAX_CHARS = {
  workspaceName: 200,
  companyWebsite: 2048,
  homePage: 8192,
  personName: 100,
} as const;
