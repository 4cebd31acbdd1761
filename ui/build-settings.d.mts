export const kPublicBreachRangeService: string;
export function breach_range_service(env?: Record<string, string | undefined>): string;
